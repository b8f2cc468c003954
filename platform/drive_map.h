// The old system's drive letters as host directories: DIROZEVI_DRIVE_<L>.
//
// A letter whose variable is set stands for that directory; every other letter keeps the
// host's one tree, and its prefix is dropped. The directory itself is used exactly as
// given; only the names below it are looked up without regard to case.
#pragma once

#include <string>
#include <string_view>

// Reads DIROZEVI_DRIVE_A to DIROZEVI_DRIVE_Z (the letter in either case, the upper-case
// name first; empty counts as unset). A value that is not an absolute path stops the
// program with exit code 2. A directory that does not exist is no fault here: a name on
// that drive then gives 3 (path not found) when it is used.
void start_drive_map();

// For a name "<letter>:<rest>": false when the letter stands for no directory. Otherwise
// true, with base the host directory that rest lies under: the drive's directory when
// rest starts with a separator or the working directory lies outside the drive's
// directory, else "" (the working directory, the old system's current directory there).
// depth: how many directories below the drive's root base lies, so that a ".." at the root
// can stay there, as on the old system.
bool drive_base(char letter, std::string_view rest, std::string& base, std::size_t& depth);
