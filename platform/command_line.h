// The command line as the old system split it: the arguments joined by one blank and split
// again at every run of bytes with codes 0 to 32, without quoting and without a length cap.
#pragma once

#include <string_view>

void init_command_line(int argc, char** argv);
int param_count();
// Parameter index (1-based), whole; the empty text for an index beyond the count.
std::string_view param_str(int index);
