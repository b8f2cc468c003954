// Standard output: CR LF lines, a 128-byte buffer off a terminal, one pending code.
#include "console.h"

#include <cstring>

#include "host/host_seam.h"
#include "io_result.h"
#include "number_text.h"
#include "process.h"

namespace {

constexpr std::size_t BufferSize = 128;
char Buffer[BufferSize];
std::size_t Used = 0;
int IsTerminal = -1;  // not yet asked

bool on_terminal()
{
    // The host is asked on the first call only; later calls reuse the kept answer.
    if (IsTerminal < 0) IsTerminal = host_is_terminal(host_standard_output()) ? 1 : 0;
    return IsTerminal == 1;
}

// Writes what is collected. A disk that takes only part of it is 101.
void flush_buffer()
{
    std::size_t done = 0;
    if (HostError e = host_write_all(host_standard_output(), Buffer, Used, done))
        set_io_result(host_disk_full(e) ? 101 : code_from_host_error(e, HostOp::Write));  // taken in part
    // Emptied after a failed write too, so the same bytes are not sent twice and put still finds
    // room.
    Used = 0;
}

void put(const char* bytes, std::size_t count)
{
    check_break();
    if (io_result_pending()) return;
    while (count > 0) {
        // At least 1, because a full buffer is flushed at once: with 120 bytes held, 20 new ones
        // go in as 8, a flush, then 12.
        std::size_t room = BufferSize - Used;
        std::size_t take = count < room ? count : room;
        std::memcpy(Buffer + Used, bytes, take);
        Used += take;
        bytes += take;
        count -= take;
        if (Used == BufferSize) {
            flush_buffer();
            if (io_result_pending()) return;
        }
    }
}

void pad(int blanks)
{
    static constexpr char Blanks[] = "                                ";
    for (int n; blanks > 0; blanks -= n) {
        n = blanks < 32 ? blanks : 32;
        put(Blanks, static_cast<std::size_t>(n));
    }
}

}  // namespace

void write_text(std::string_view text, int width)
{
    // Aligns to the right: "abc" in width 5 gets two blanks; text wider than width gets none and
    // is not cut.
    pad(width - static_cast<int>(text.size()));
    put(text.data(), text.size());
}

void write_char(char c) { put(&c, 1); }

// The digits are made in place: a number costs no text of 255 characters.
void write_number(std::int64_t value, int width)
{
    if (width > 200) {  // a text the 255-character limit may cut: made as number_to_text makes it
        BoundedString<255> text = number_to_text(value, width);
        return put(text.chars, static_cast<std::size_t>(text.length()));
    }
    char digits[24];
    const char* at = make_digits(value, digits);
    auto n = static_cast<int>(digits + sizeof digits - at);
    pad(width - n);
    put(at, static_cast<std::size_t>(n));
}

void write_line_end() { put("\r\n", 2); }

// Items that fit in the room left call no host: one break check and one copy do all they
// would. An item that fills the buffer goes as its own calls would, and the items after it
// start again with their own break check.
void write_row(const ConsoleRow& row)
{
    int i = 0;
    while (i < row.count) {
        check_break();
        if (io_result_pending()) return;
        std::size_t from = row.items[i].at - row.items[i].blanks;
        std::size_t to = from;
        for (; i < row.count && row.items[i].at + row.items[i].length - from < BufferSize - Used; ++i)
            to = row.items[i].at + row.items[i].length;
        std::memcpy(Buffer + Used, row.bytes + from, to - from);
        Used += to - from;
        if (i == row.count) return;
        pad(row.items[i].blanks);
        put(row.bytes + row.items[i].at, row.items[i].length);
        ++i;
    }
}

void end_statement()
{
    // With a code pending, the collected bytes are held back, not dropped.
    if (on_terminal() && Used > 0 && !io_result_pending()) flush_buffer();
}

void guard(std::source_location where)
{
    // Flushed before the code is taken, so that a failure of this write is raised at this
    // statement.
    end_statement();
    if (IoResultCode code = take_io_result(); code != 0) raise_runtime_error(code, where);
}

void console_close()
{
    // A code still pending here discards the collected bytes.
    if (Used > 0 && !io_result_pending()) flush_buffer();
    Used = 0;
}
