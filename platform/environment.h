// The few environment variables the platform honours, read once at start-up.
//
// Nothing above the platform reads the environment. A value that cannot be used stops
// the program before anything is written or created, with one line naming the variable.
#pragma once

#include <string_view>

// The value of a variable; empty when it is unset or set to the empty text.
std::string_view environment_value(const char* name);

// Writes the line for a variable whose value cannot be used and stops with exit code 2.
[[noreturn]] void refuse_environment(std::string_view name, std::string_view value, std::string_view why);
