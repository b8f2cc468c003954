// Standard output as the old system wrote it: items, CR LF line ends, and one pending code.
//
// On a terminal a statement's output is written at the statement's end (end_statement, or
// guard for a guarded statement); otherwise it collects in a 128-byte buffer that is written
// when full and when the process ends. While a code is pending every output operation does
// nothing. A write that the host takes only in part fails with 101.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

void write_text(std::string_view text, int width = 0);
void write_char(char c);
void write_number(std::int64_t value, int width = 0);
void write_line_end();

// Ends a statement that is not guarded.
void end_statement();

// Ends a guarded statement: output of the statement reaches a terminal, then a pending code
// raises a runtime error at the statement.
void guard(std::source_location where = std::source_location::current());

// Called by the exit sequence: writes what is collected and closes standard output.
void console_close();
