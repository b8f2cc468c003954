// The unit's link in the exit chain and its runtime-error report.
#pragma once

#include <string_view>

#include "platform/process.h"

// The handler that unit_exit_handler displaced in the exit chain; it runs next.
extern ExitHandler SavedExitHandler;

// Links unit_exit_handler into the exit chain, keeping the handler it displaces.
void link_unit_exit_handler();
void unit_exit_handler();
void report_runtime_error(std::string_view header);
