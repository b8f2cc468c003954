// The unit's link in the exit chain and its runtime-error report.
#pragma once

#include <string_view>

void unit_exit_handler();
void report_runtime_error(std::string_view header);
