// Sources that stop the job: missing, empty, unopenable, and names that a length limit would cut.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/console_texts.h"
#include "e2e/harness.h"

namespace {

using e2e::Banner;
using e2e::crlf;
using e2e::EndOfJob;
using e2e::Item;
using e2e::ItemKind;
using e2e::job;
using e2e::progress;
using e2e::TempDir;

// The complete entry that a 3-byte source "abc" named a.x leaves in the destination.
constexpr std::size_t EntryOfAx = 44 + 4 + 4;

// The whole list is checked before any conversion: a good a.x ahead of a missing name leaves no
// progress line, and the destination keeps its old bytes. Exit code 2 goes with every row.
TEST(EntryCheck, MissingSourceStopsBeforeTheDestinationIsTouched)
{
    DIROZEVI_NEEDS(posix_host);
    // 70 characters, so the name is within the 79-character limit and is reported as missing, not
    // as too long. The message's fixed part takes 25 of the line's 79 characters, which leaves 54
    // for the name.
    const std::string long_name = std::string(66, 'n') + ".abc";
    const Item ax{ItemKind::File, "a.x", "abc"};
    struct Row {
        std::vector<std::string> args;
        // The name as the message shows it, after the program's own changes: longername1 has no
        // extension and is cut to 8 characters, longerna, while a.x after sourcepath-src becomes
        // src\a.x.
        std::string named;
        std::vector<Item> there;  // what lies in the directory beside the destination
    };
    // An existing path is not enough: directories, a FIFO and a dangling link all count as
    // missing, and so does a name whose default-extension form is a directory too. In the print-x
    // row the file lies under src, yet the name gets no source path and is not found.
    const Row rows[] = {
        {{"a.x", "missing"}, "missing", {ax}},
        {{"prog2"}, "prog2", {}},
        {{"longername1"}, "longerna", {}},
        {{"sub\\longername1"}, "sub\\longerna", {}},
        // prog1.QDX exists, but an extension is never replaced
        {{"prog1.dat"}, "prog1.dat", {{ItemKind::File, "prog1.QDX", "abc"}}},
        {{"m1", "m2"}, "m1", {}},
        {{"version-1-2", "a.x", "m1", "version-3"}, "m1", {ax}},
        {{"sourcepath-src", "a.x"}, "src\\a.x", {ax}},
        {{"sourcepath-src", "print-x"}, "print-x", {{ItemKind::File, "src/print-x", "abc"}}},
        {{"dir.x"}, "dir.x", {{ItemKind::Directory, "dir.x"}}},
        {{"dir"}, "dir", {{ItemKind::Directory, "dir"}, {ItemKind::Directory, "dir.QDX"}}},
        // The exact spelling is a directory: a file of another case does not stand in for it.
        {{"sub.dat"}, "sub.dat", {{ItemKind::File, "SUB.DAT", "abc"}, {ItemKind::Directory, "sub.dat"}}},
        {{"fifo.x"}, "fifo.x", {{ItemKind::Fifo, "fifo.x"}}},
        {{"dangling.x"}, "dangling.x", {{ItemKind::Symlink, "dangling.x", "nowhere"}}},
        {{long_name}, long_name.substr(0, 54), {}},  // the message line keeps 79 characters
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.named);
        TempDir dir;
        e2e::make_items(dir, row.there);
        // The file that =out names; its old content shows whether the job opened it for writing.
        dir.write("out.Q57", "keep");
        std::vector<std::string> args = {"=out"};
        args.insert(args.end(), row.args.begin(), row.args.end());

        e2e::Result res = e2e::run(dir, job(args));

        // Opening a FIFO for reading blocks until a writer comes, so a check that opened fifo.x
        // would hang here instead of reporting it.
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
    DIROZEVI_NEEDS(posix_host);
    struct Row {
        const char* arg;
        const char* report;
        int code;
    };
    // In old.version-1\m the text "version-" occurs but not at the beginning: mentions_version
    // holds, so the check skips the file, and is_version_entry does not, so the entry is still
    // converted as a source. The first failure is then that of the open.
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
        // The reports carry their own line ends, so they are joined on outside crlf; the empty
        // last item gives the blank line that precedes an I/O report.
        EXPECT_TRUE(e2e::bytes_equal(
            crlf({Banner, "", progress("a.x", 3, 1, 3), ""}) + row.report + " Program terminated.\r\n", res.out));
        EXPECT_EQ(res.exit_code, row.code);
        // 52 bytes: a.x was converted before the failing open, and neither a descriptor for the
        // second source nor the 44-byte end block follows it.
        EXPECT_EQ(dir.read("out.Q57").size(), EntryOfAx);
    }
}

// Unlike a missing file, an empty one stops the job only when its turn comes, so a.x is already
// converted and its entry stays in the destination.
TEST(EntryCheck, EmptySourceStopsBeforeItsDescriptor)
{
    // 70 characters, again under the name limit; with the 16 of the message's fixed part the line
    // would be 86, so the last 7 characters of the name are dropped.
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
        // Has content, so a fallback from the empty prog1.QDX to this file would convert it and
        // the row would fail.
        dir.write("prog1", "abc");
        dir.write(long_name, "");

        e2e::Result res = e2e::run(dir, job({"=out", "a.x", row.arg}));

        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", progress("a.x", 3, 1, 3), row.message}), res.out));
        EXPECT_EQ(res.exit_code, 100);
        EXPECT_EQ(dir.read("out.Q57").size(), EntryOfAx);
    }
}

// A name that a length limit would cut stands for another file, which may be one of the
// user's: it is refused before anything is made. The base name's 8 characters and the
// extension's 4 are the old system's own rules and still apply.
TEST(EntryCheck, NamesThatALimitWouldCutAreRefused)
{
    const std::string kept = "nnnnnn." + std::string(72, 'e');  // 79 characters
    const std::string dir66 = std::string(66, 'd');
    // 19 characters, 20 with the separator: with name70 the entry comes to 90, and a cut to 79
    // would keep 59 characters of name70.
    const std::string path20 = std::string(19, 's');
    const std::string name70 = "a." + std::string(68, 'e');
    // Joined with \a.x this is exactly 79 characters, yet it must be refused: the parameter
    // sourcepath- plus 75 is 86 long, and its first 79 characters keep only 68 of the path.
    const std::string path75 = std::string(75, 'p');
    const std::string token100 = "t." + std::string(98, 'e');
    // The fixed part takes 19 characters, so 60 of the name remain and the 80- and 200-character
    // rows expect the same line.
    auto too_long = [](const std::string& name) { return ("*** Name too long: " + name).substr(0, 79); };
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string stop;  // the message line, or empty for a job that converts `converts`
        int exit_code;
        // The name in the progress line, which differs from the argument where the base name is
        // cut to 8.
        std::string converts;
    };
    // Without an extension the directory may take 67 characters with its separator, since 67 + 8 +
    // 4 = 79. That is why dir66\f passes and one more d fails, and why dir66\abcdefghij, cut to
    // abcdefgh and given .Q57, just fits as a destination.
    const std::vector<Row> rows = {
        {"79 characters", {"=out", kept}, "", 0, kept},
        {"80 characters", {"=out", kept + "z"}, too_long(kept + "z"), 3, ""},
        {"200 characters", {"=out", kept + std::string(121, 'z')}, too_long(kept + std::string(121, 'z')), 3, ""},
        {"only the base name is cut", {"=out", std::string(85, 'b')}, "", 0, "bbbbbbbb"},
        {"directory of 67", {"=out", dir66 + "\\f"}, "", 0, dir66 + "\\f"},
        {"directory of 68", {"=out", dir66 + "d/f"}, too_long(dir66 + "d/f"), 3, ""},
        {"long directory with extension", {"=out", dir66 + "dddd\\f.x"}, "", 0, dir66 + "dddd\\f.x"},
        {"source path inserted", {"=out", "sourcepath-" + path20, name70}, too_long(path20 + "\\" + name70), 3, ""},
        {"source path cut", {"=out", "sourcepath-" + path75, "a.x"}, too_long(path75 + "\\a.x"), 3, ""},
        {"parameter file token", {"=out", "paramin-list"}, too_long(token100), 3, ""},
        {"checked in list order", {"=out", "missing", kept + "z"}, "*** File does not exist: missing", 2, ""},
        {"each before its existence", {"=out", kept + "z", "missing"}, too_long(kept + "z"), 3, ""},
        {"version entries are not names", {"=out", "version-1-" + std::string(90, '0'), "a.x"}, "", 0, "a.x"},
        {"destination", {"=" + kept + "zzzzzz", "a.x"}, too_long(kept + "zzzzzz"), 3, ""},
        {"destination's directory", {"=" + dir66 + "dd\\out", "a.x"}, too_long(dir66 + "dd\\out"), 3, ""},
        {"destination completed to 79", {"=" + dir66 + "\\abcdefghij", "a.x"}, "", 0, "a.x"},
        {"destination before the sources", {"=" + kept + "z", "missing"}, too_long(kept + "z"), 3, ""},
        {"destination's first field", {"=out-" + std::string(90, 'x'), "a.x"}, "", 0, "a.x"},
        {"destination derived", {dir66 + "dddddddddddddddd\\b.x"}, too_long(dir66 + "dddddddddddddddd\\b.x"), 3, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.write(kept, "abc");  // what an 80-character name would be cut to
        dir.write(kept + "zzzzzz", "abc");
        dir.write("bbbbbbbb", "abc");
        dir.write(dir66 + "/f", "abc");
        dir.write(dir66 + "dddd/f.x", "abc");
        // This file and the two after it bear the names that a cut would produce, so a job that
        // cut instead of refusing would find a file and convert it.
        dir.write(path20 + "/" + name70.substr(0, 59), "abc");
        dir.write(path75.substr(0, 68) + "/a.x", "abc");
        dir.write(token100.substr(0, 79), "abc");
        dir.write("list", token100);
        dir.write("a.x", "abc");
        dir.write("out.Q57", "keep");
        const std::string before = dir.read(kept);

        e2e::Result res = e2e::run(dir, job(row.args));

        if (row.stop.empty()) {
            EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", progress(row.converts, 3, 1, 3)}) + EndOfJob, res.out));
        } else {
            EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", row.stop}), res.out));
            EXPECT_EQ(dir.read("out.Q57"), "keep");
            EXPECT_EQ(dir.read(kept), "abc");
        }
        EXPECT_EQ(res.exit_code, row.exit_code);
    }
}

TEST(EntryCheck, ReadOnlySourceConverts)
{
    DIROZEVI_NEEDS(posix);
    TempDir dir;
    dir.write("a.x", "abc");
    dir.chmod("a.x", 0444);
    e2e::Run r = job({"=out", "a.x"});
    r.unprivileged = true;  // root could open it for writing anyway

    e2e::Result res = e2e::run(dir, r);

    EXPECT_EQ(res.exit_code, 0) << res.out;
    // 52 bytes for the entry and 44 for the end block, which a complete job adds: 96 in all.
    EXPECT_EQ(dir.read("out.Q57").size(), EntryOfAx + 44);
}

}  // namespace
