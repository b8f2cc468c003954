// Text and number conversion.
#include "number_text.h"

// Both conversions work on an unsigned 64-bit magnitude and treat the sign apart. Reading gives up
// at the first character that does not fit, with a 1-based position: "12a" gives 3, an empty text
// 1. Writing collects the digits backwards and turns them round while appending.
void text_to_number(std::string_view text, std::int32_t& value, int& error_pos)
{
    const int length = static_cast<int>(text.size());
    int i = 0;  // 0-based index of the next character
    auto fail = [&](int at) {
        value = 0;
        error_pos = at + 1;
    };
    while (i < length && text[static_cast<std::size_t>(i)] == ' ') ++i;
    bool negative = false;
    if (i < length && (text[static_cast<std::size_t>(i)] == '+' || text[static_cast<std::size_t>(i)] == '-')) {
        negative = text[static_cast<std::size_t>(i)] == '-';
        ++i;
    }
    bool hex = false;
    if (i < length && text[static_cast<std::size_t>(i)] == '$') {
        hex = true;
        ++i;
    }
    if (i >= length) return fail(i);

    std::uint64_t magnitude = 0;
    for (; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return fail(i);
        magnitude = magnitude * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
        // Tested after each digit, so the 64-bit magnitude cannot wrap. The sign plays no part:
        // "-2147483648" fails at position 11, while "-$80000000" passes.
        if (hex ? magnitude > 0xFFFFFFFFu : magnitude >= 0x80000000u) return fail(i);
    }
    // Up to 32 hexadecimal bits are taken as a signed 32-bit value.
    auto bits = static_cast<std::uint32_t>(magnitude);
    // Unsigned negation wraps without overflow: "-$FFFFFFFF" gives 1.
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    error_pos = 0;
}

BoundedString<255> number_to_text(std::int64_t value, int width)
{
    char digits[24];
    int n = 0;
    // Negating as unsigned also covers the lowest 64-bit value, which has no positive counterpart.
    std::uint64_t magnitude = value < 0 ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[n++] = '-';
    BoundedString<255> out;
    // A width no greater than the text adds nothing; -42 in width 6 gets three blanks.
    for (int pad = width - n; pad > 0; --pad) out.append(' ');
    while (n > 0) out.append(digits[--n]);
    return out;
}
