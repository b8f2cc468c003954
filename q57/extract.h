// q57 extract: the data of each entry into a file of the entry's name.
#pragma once

#include "q57.h"

// Extracts every entry of the file o.operands[0] into the directory o.operands[1] (the
// working directory when there is none); returns the exit status.
int run_extract(const Options& o);
