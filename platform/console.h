// Standard output as the old system wrote it: items, CR LF line ends, and one pending code.
//
// On a terminal a statement's output is written at the statement's end (end_statement, or
// guard for a guarded statement); otherwise it collects in a 128-byte buffer that is written
// when full and when the process ends. While a code is pending every output operation does
// nothing. A write that the host takes only in part fails with 101.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <source_location>
#include <string_view>

void write_text(std::string_view text, int width = 0);
void write_char(char c);
void write_number(std::int64_t value, int width = 0);
void write_line_end();

// A statement's items made beforehand, for a line written once per entry: what write_row
// shows is what the same write_text, write_number and write_line_end calls show, under a
// break, a full disk and a pending code alike. A row holds 12 items and 512 bytes; numbers
// take widths of at most 200.
struct ConsoleRow {
    struct Item {
        std::uint16_t blanks;  // the item's width less its length, when more
        std::uint16_t at, length;
    };
    char bytes[512];
    Item items[12];
    int count = 0;
};

// Places an item of length bytes after its blanks, behind the item before it; the caller
// copies its bytes there.
inline char* row_item(ConsoleRow& row, std::size_t length, int width)
{
    std::size_t used = row.count == 0 ? 0 : row.items[row.count - 1].at + row.items[row.count - 1].length;
    std::size_t blanks = width > static_cast<int>(length) ? static_cast<std::size_t>(width) - length : 0;
    char* at = row.bytes + used;
    for (std::size_t i = 0; i < blanks; ++i) at[i] = ' ';
    row.items[row.count++] = {static_cast<std::uint16_t>(blanks), static_cast<std::uint16_t>(used + blanks),
                              static_cast<std::uint16_t>(length)};
    return at + blanks;
}

inline void row_text(ConsoleRow& row, std::string_view text, int width = 0)
{
    std::memcpy(row_item(row, text.size(), width), text.data(), text.size());
}

// The decimal digits of value, its sign first, made backwards into digits; returns where
// they begin (they end at the array's end).
inline char* make_digits(std::int64_t value, char (&digits)[24])
{
    char* at = digits + sizeof digits;
    std::uint64_t magnitude = value < 0 ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--at = '-';
    return at;
}

inline void row_number(ConsoleRow& row, std::int64_t value, int width = 0)
{
    char digits[24];
    const char* at = make_digits(value, digits);
    auto n = static_cast<std::size_t>(digits + sizeof digits - at);
    std::memcpy(row_item(row, n, width), at, n);
}

inline void row_line_end(ConsoleRow& row) { row_text(row, "\r\n"); }

void write_row(const ConsoleRow& row);

// Ends a statement that is not guarded.
void end_statement();

// Ends a guarded statement: output of the statement reaches a terminal, then a pending code
// raises a runtime error at the statement.
void guard(std::source_location where = std::source_location::current());

// Called by the exit sequence: writes what is collected and closes standard output.
void console_close();
