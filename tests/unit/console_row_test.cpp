// A progress row made beforehand shows what the same items written one by one show: the
// same bytes in the same 128-byte blocks, and the same code when a block is refused,
// wherever in the buffer the row begins. Each run is a child process, since a console
// failure ends the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/process.h"
#include "unit/in_child.h"

namespace {

// The same statement both ways: a text, a number and a name in widths, and a line end.
void by_items(std::string_view name, std::int64_t size)
{
    write_text("   Converting: ");
    write_text(name, 12);
    write_text(" Length: ");
    write_number(size, 8);
    write_line_end();
}
void by_row(std::string_view name, std::int64_t size)
{
    ConsoleRow row;
    row_text(row, "   Converting: ");
    row_text(row, name, 12);
    row_text(row, " Length: ");
    row_number(row, size, 8);
    row_line_end(row);
    write_row(row);
}

// One place for the statement's end, so that both ways name the same location.
void end_of_statement() { guard(); }

// Writes before bytes first, then the statement three times, then ends. Standard output
// is a pipe, or /dev/full when full.
unit::Ended run(bool rows, std::size_t before, bool full)
{
    return unit::in_child(
        [&] {
            write_text(std::string(before, '.'));
            end_of_statement();
            const std::string long_name(40, 'n');  // longer than its width
            for (std::int64_t size : {1000, -7, 123456789}) {
                std::string_view shown = size == -7 ? std::string_view(long_name) : "a.QDX";
                if (rows) by_row(shown, size);
                else by_items(shown, size);
                end_of_statement();
            }
            stop_program(0);
        },
        full ? "/dev/full" : nullptr);
}

TEST(ConsoleRow, ShowsWhatItsItemsShowWhereverTheBufferStands)
{
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "needs /dev/full";
    for (std::size_t before = 0; before <= 130; ++before) {
        SCOPED_TRACE(before);
        const unit::Ended items = run(false, before, false);
        const unit::Ended row = run(true, before, false);
        EXPECT_EQ(row.out, items.out);
        EXPECT_EQ(row.status, 0);
        EXPECT_EQ(items.status, 0);
        EXPECT_EQ(run(true, before, true).status, run(false, before, true).status);
    }
    EXPECT_EQ(run(true, 0, true).status, 101);
}

}  // namespace
