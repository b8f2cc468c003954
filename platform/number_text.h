// Conversions between texts and numbers, as the old system's runtime made them.
#pragma once

#include <cstdint>
#include <string_view>

#include "bounded_string.h"

// Text to number: leading blanks (code 32) skipped, an optional sign, then decimal digits or
// "$" and hexadecimal digits. The whole text must be used. On success error_pos is 0; on
// failure value is 0 and error_pos is the position of the first character not used (one past
// the end when nothing was left). A decimal magnitude of 2^31 or more, or a hexadecimal
// value wider than 32 bits, fails.
void text_to_number(std::string_view text, std::int32_t& value, int& error_pos);

// Decimal digits, "-" in front of a negative value, right-aligned in width with blanks.
BoundedString<255> number_to_text(std::int64_t value, int width = 0);
