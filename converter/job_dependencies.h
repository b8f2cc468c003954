// The dependency file of a complete job (DIROZEVI_DEPFILE), and its failures reported in
// the program's own words.
#pragma once

// Writes the dependency file once the destination is closed with its end block; nothing
// while none is wanted. A file that cannot be written, or may not be, stops the program
// with its message and code; the destination stays complete.
void finish_dependency_file();
