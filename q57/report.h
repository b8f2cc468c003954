// What q57 writes about a destination, for the listing, the check and the extraction alike:
// names, numbers and stamps as texts, messages on standard error, and the verdict on the
// end of a walk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "destination_reader.h"
#include "layout/destination_layout.h"
#include "plain_file.h"

// ---- texts -------------------------------------------------------------------------------

// Decimal digits of v, right-aligned in width (at most MaxNumberText) with fill. The put_
// routines write their text at out, which has room for it, and return its end: a row of a
// listing is built in place, with no call per byte.
inline constexpr int MaxNumberText = 20;
char* put_number(char* out, std::uint64_t v, int width = 0, char fill = ' ');
// The digits of v, ending just before end: for a field already filled, wide enough for v.
void put_digits_before(char* end, std::uint64_t v);
void append_number(std::string& s, std::uint64_t v, int width = 0, char fill = ' ');
std::string number_text(std::uint64_t v);
// Text for a terminal: control bytes as \xHH. A name read from a destination also shows
// the bytes beyond ASCII and the backslash that way, so that it tells every byte.
std::string shown_name(std::string_view name);
void append_shown_name(std::string& s, std::string_view name);
char* put_shown_name(char* out, std::string_view name);  // room for 4 bytes a byte of name
std::string shown_path(std::string_view path);
// A JSON string: each byte outside printable ASCII stands for the code point of its value.
std::string json_string(std::string_view text);
// A stamp that the converter could not take (it writes 1980 with every other field 0) or a
// damaged one is no date: it is shown as "-", and as null in JSON.
bool stamp_valid(PackedDate date, PackedTime time);
std::string date_text(PackedDate date);  // "1992-10-09"
std::string time_text(PackedTime time);  // "14:35"
// "1992-10-09 14:35", or "-" filled to the same width.
std::string stamp_text(PackedDate date, PackedTime time);
char* put_stamp(char* out, PackedDate date, PackedTime time);  // 16 bytes
std::string version_text(std::uint16_t version);               // "1.7"
char* put_version(char* out, std::uint16_t version);           // at most 7 bytes
// One line on standard error: "q57: " and the text.
void message(std::string_view text);

// ---- the input and the walk's end --------------------------------------------------------

// The destination being read, as named and as opened. It holds no pointer into itself, so
// a copy cannot dangle; the reader's source is made from the file where it is used.
struct Input {
    const char* path = nullptr;
    PlainFile file;
};

// Opens the input; on failure tells why and returns false.
bool open_input(Input& in, const char* path);
// "entry 2", with the name when named: "entry 2 \"prog1QDX\"".
std::string entry_words(const DestinationEntry& e, bool named);
// One sentence on why the walk ended, without the file name.
std::string problem_text(const DestinationWalk& walk, const WalkStep& step);
// Reports a walk that ended other than at a sound end block; returns the exit status.
int report_end(const Input& in, const DestinationWalk& walk, const WalkStep& step);
// True when the walk met the end block, whether or not bytes follow it.
bool end_block_present(const WalkStep& step);
// "1 entry", "2 entries".
std::string count_words(std::uint32_t n);
