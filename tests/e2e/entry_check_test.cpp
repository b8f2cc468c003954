// Sources that stop the job: missing, empty, unopenable, and names too long to keep whole.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/console_texts.h"
#include "e2e/harness.h"

namespace {

using e2e::crlf;
using e2e::Banner;
using e2e::job;
using e2e::progress;
using e2e::TempDir;

// The complete entry that a 3-byte source "abc" named a.x leaves in the destination.
constexpr std::size_t EntryOfAx = 44 + 4 + 4;

TEST(EntryCheck, MissingSourceStopsBeforeTheDestinationIsTouched)
{
    const std::string long_name = std::string(66, 'n') + ".abc";
    struct Row {
        std::vector<std::string> args;
        std::string named;
    };
    const Row rows[] = {
        {{"a.x", "missing"}, "missing"},
        {{"prog2"}, "prog2"},
        {{"longername1"}, "longerna"},
        {{"sub\\longername1"}, "sub\\longerna"},
        {{"prog1.dat"}, "prog1.dat"},  // prog1.QDX exists, but an extension is never replaced
        {{"m1", "m2"}, "m1"},
        {{"version-1-2", "a.x", "m1", "version-3"}, "m1"},
        {{"sourcepath-src", "a.x"}, "src\\a.x"},
        {{"sourcepath-src", "print-x"}, "print-x"},
        {{"dir.x"}, "dir.x"},
        {{"dir"}, "dir"},
        {{"fifo.x"}, "fifo.x"},
        {{"dangling.x"}, "dangling.x"},
        {{long_name}, long_name.substr(0, 54)},  // the message line keeps 79 characters
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.named);
        TempDir dir;
        dir.write("a.x", "abc");
        dir.write("prog1.QDX", "abc");
        dir.write("src/print-x", "abc");
        dir.mkdir("dir.x");
        dir.mkdir("dir");
        dir.mkdir("dir.QDX");
        dir.mkfifo("fifo.x");
        dir.symlink("nowhere", "dangling.x");
        dir.write("out.Q57", "keep");
        std::vector<std::string> args = {"=out"};
        args.insert(args.end(), row.args.begin(), row.args.end());

        e2e::Result res = e2e::run(dir, job(args));

        EXPECT_FALSE(res.timed_out);
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", "*** File does not exist: " + row.named}), res.out));
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(res.exit_code, 2);
        EXPECT_EQ(dir.read("out.Q57"), "keep");
    }
}

// An entry with "version-" further on is passed over by the check, so the open reports it.
TEST(EntryCheck, UncheckedSourceThatCannotBeOpenedGivesTheIoReport)
{
    struct Row {
        const char* arg;
        const char* report;
        int code;
    };
    const Row rows[] = {
        {"old.version-1\\m", "**  File I/O Error 2   File not found\r\n File old.version-1\\m\r\n", 2},
        {"old.version-1\\d", "**  File I/O Error 5   File access denied\r\n File old.version-1\\d\r\n", 5},
        {"old.version-1\\f", "**  File I/O Error 5   File access denied\r\n File old.version-1\\f\r\n", 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        TempDir dir;
        dir.write("a.x", "abc");
        dir.mkdir("old.version-1/d");
        dir.mkfifo("old.version-1/f");

        e2e::Result res = e2e::run(dir, job({"=out", "a.x", row.arg}));

        EXPECT_FALSE(res.timed_out);
        EXPECT_TRUE(e2e::bytes_equal(
            crlf({Banner, "", progress("a.x", 3, 1, 3), ""}) + row.report + " Program terminated.\r\n", res.out));
        EXPECT_EQ(res.exit_code, row.code);
        EXPECT_EQ(dir.read("out.Q57").size(), EntryOfAx);
    }
}

TEST(EntryCheck, EmptySourceStopsBeforeItsDescriptor)
{
    const std::string long_name = std::string(66, 'e') + ".dat";
    struct Row {
        std::string arg;
        std::string message;
    };
    const Row rows[] = {
        {"empty.dat", "*** File empty: empty.dat"},
        {"prog1", "*** File empty: prog1.QDX"},  // the empty default-extension file wins over prog1
        {"\\dev\\null.", "*** File empty: \\dev\\null."},
        {long_name, ("*** File empty: " + long_name).substr(0, 79)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        TempDir dir;
        dir.write("a.x", "abc");
        dir.write("empty.dat", "");
        dir.write("prog1.QDX", "");
        dir.write("prog1", "abc");
        dir.write(long_name, "");

        e2e::Result res = e2e::run(dir, job({"=out", "a.x", row.arg}));

        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", progress("a.x", 3, 1, 3), row.message}), res.out));
        EXPECT_EQ(res.exit_code, 100);
        EXPECT_EQ(dir.read("out.Q57").size(), EntryOfAx);
    }
}

TEST(EntryCheck, NamesLongerThan79CharactersAreCut)
{
    const std::string kept = "nnnnnn." + std::string(72, 'e');  // 79 characters
    for (std::size_t length : {79u, 80u, 85u, 200u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        dir.write(kept, "abc");
        std::string arg = kept + std::string(length - kept.size(), 'z');

        e2e::Result res = e2e::run(dir, job({"=out", arg}));

        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", progress(kept, 3, 1, 3), "", "--   end of job.", ""}), res.out));
        EXPECT_EQ(res.exit_code, 0);
        EXPECT_EQ(dir.read("out.Q57").substr(10, 12), "nnnnnneeeeee");
    }
}

TEST(EntryCheck, ReadOnlySourceConverts)
{
    TempDir dir;
    dir.write("a.x", "abc");
    dir.chmod("a.x", 0444);
    e2e::Run r = job({"=out", "a.x"});
    r.unprivileged = true;  // root could open it for writing anyway

    e2e::Result res = e2e::run(dir, r);

    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_EQ(dir.read("out.Q57").size(), EntryOfAx + 44);
}

}  // namespace
