// Parameter collection and parameter files, seen through the entries that a job converts.
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e/console_texts.h"
#include "e2e/harness.h"

namespace {

using e2e::job;
using e2e::TempDir;

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content
using Names = std::vector<std::string>;

// The resolved names of the progress lines, in order.
Names converted(const std::string& out)
{
    // Built once, since compiling a regex for each job would be wasted work. The pattern ends in
    // "\r" because the console ends its lines with CRLF and the caller cuts the text off just
    // before "\n".
    static const std::regex line("   Converting: +(.*) Length: +[0-9]+ Pages: +[0-9]+ Lastpage: +[0-9]+\r");
    Names names;
    std::size_t at = 0;
    // Text after the last "\n" is not looked at, so a progress line cut short does not count as a
    // conversion.
    for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        std::smatch m;
        // The line needs a variable of its own: the match holds iterators into it, and regex_match
        // refuses a temporary string. The name is copied into names before text goes away.
        std::string text = out.substr(at, end - at);
        // The whole line must match, so the banner and the closing lines drop out. A source
        // converted twice is listed twice, which the rows that name a file again rely on.
        if (std::regex_match(text, m, line)) names.push_back(m[1]);
    }
    return names;
}

// One job that must end with 0. The args follow "=out" on the command line, and expected lists the
// converted names in order, as the program prints them: lower-cased, with the source path in front
// and the extension that was found.
struct Case {
    const char* what;
    Files files;  // every file that a name should find holds some bytes
    std::vector<std::string> args;
    Names expected;
    std::string stdin_bytes = {};
};

// Each case gets a directory of its own, so a file left by one row cannot satisfy a name in
// another. The checks do not stop the loop: a failing row is reported under its what and the rest
// still run.
void check_cases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& [name, content] : c.files) dir.write(name, content);
        // The destination comes first so that a row needs to list only what it is about. A row may
        // still name another one later, as "=other" does, because the destination's name is not
        // checked here.
        std::vector<std::string> args = {"=out"};
        args.insert(args.end(), c.args.begin(), c.args.end());

        e2e::Run r = job(args);
        r.stdin_bytes = c.stdin_bytes;
        e2e::Result res = e2e::run(dir, r);

        EXPECT_FALSE(res.timed_out);
        EXPECT_EQ(res.exit_code, 0) << res.out;
        EXPECT_EQ(converted(res.out), c.expected) << res.out;
    }
}

TEST(Parameters, CommandLineParametersAreClassifiedInOrder)
{
    DIROZEVI_NEEDS(posix_names);
    // A source path goes behind a name's first dash: with "src", "a-b.x" is read as "a-src\b.x",
    // while "print-x", "map-x" and "start-x" stay as written. A path of "." or "\" clears the
    // setting, but ".\" is kept and shows in the name. In the control byte row one argument yields
    // three names; its literal is broken after \x1f because the "c" that follows would otherwise
    // be taken as a further hex digit.
    check_cases({
        {"lower-cased", {{"prog1.QDX", "x"}, {"b.x", "x"}}, {"PROG1", "B.X"}, {"prog1.QDX", "b.x"}},
        {"source path before", {{"src/a.x", "x"}}, {"SOURCEPATH-src", "a.x"}, {"src\\a.x"}},
        {"source path after", {{"a.x", "x"}}, {"a.x", "sourcepath-src"}, {"a.x"}},
        {"source path changes",
         {{"src/a.x", "x"}, {"lib/a.x", "x"}, {"a.x", "x"}},
         {"sourcepath-src", "a.x", "sourcepath-lib\\", "a.x", "sourcepath-", "a.x"},
         {"src\\a.x", "lib\\a.x", "a.x"}},
        {"trailing backslashes", {{"src/a.x", "x"}}, {"sourcepath-src\\\\\\", "a.x"}, {"src\\a.x"}},
        {"source path reset",
         {{"a.x", "x"}},
         {"sourcepath-src", "sourcepath-.", "a.x", "sourcepath-src", "sourcepath-\\", "a.x"},
         {"a.x", "a.x"}},
        {"dot backslash kept", {{"a.x", "x"}}, {"sourcepath-.\\", "a.x"}, {".\\a.x"}},
        {"path behind first dash",
         {{"a-src/b.x", "x"}, {"-src/x.y", "x"}},
         {"sourcepath-src", "a-b.x", "-x.y"},
         {"a-src\\b.x", "-src\\x.y"}},
        {"no path for these",
         {{"print-x", "x"}, {"map-x", "x"}, {"start-x", "x"}},
         {"sourcepath-src", "print-x", "map-x", "start-x"},
         {"print-x", "map-x", "start-x"}},
        {"slash ignored", {{"a.x", "x"}}, {"/x", "/?", "a.x", "/a.x"}, {"a.x"}},
        {"split at control bytes",
         {{"a.x", "x"}, {"b.x", "x"}, {"c.x", "x"}},
         {" a.x\tb.x\x01\x1f"
          "c.x\r\n"},
         {"a.x", "b.x", "c.x"}},
        {"high bytes unchanged", {{"\xC4.x", "x"}}, {"\xC4.X"}, {"\xC4.x"}},
    });
}

// The names alone come to 1490 bytes, 10 of 24 and 50 of 25, before any separators.
TEST(Parameters, EveryParameterCountsOnALongCommandLine)
{
    Files files;
    Names names;
    for (int i = 0; i < 60; ++i) {
        std::string name = "source_file_number_" + std::to_string(i) + ".dat";
        files.push_back({name, "x"});
        names.push_back(name);
    }
    // The same list is both the arguments and the expected result, so a name that is dropped, cut
    // short or out of order fails the test.
    check_cases({{"60 sources", files, names, names}});
}

// A file named inside another takes over for good: with a holding "x.x paramin-b y.x", y.x is
// never converted, and reading resumes on the command line after paramin-a. That is why many rows
// end with w.x, which shows that the command line went on.
TEST(Parameters, ParameterFileTokensStandInItsPlace)
{
    DIROZEVI_NEEDS(posix_names);
    const Files abc = {{"a.x", "x"}, {"b.x", "x"}, {"c.x", "x"}, {"d.x", "x"}, {"w.x", "x"}};
    // Takes its files by value so that it can append to them and hand them back. A row should not
    // reuse a name from abc, as both entries would be written to the same path.
    auto with = [&](Files more) {
        more.insert(more.end(), abc.begin(), abc.end());
        return more;
    };
    // Standard input is traced best by the row that opens it three times. The first opening meets
    // paramin-pb, gives w.x and ends there; a.x follows from the command line; the second goes on
    // with b.x and then paramin-pc, giving d.x; the third finds c.x. The NUL row passes its
    // length, 13, because a string built from the bare literal would stop at the first NUL.
    check_cases({
        {"mixed separators",
         with({{"prog1.QDX", "x"}, {"prog2.QDX", "x"}, {"l", "prog1 \t\r\nPROG2\n\n VERSION-1-2\r\n"}}),
         {"paramin-l"},
         {"prog1.QDX", "prog2.QDX"}},
        {"in its place", with({{"l", "b.x c.x"}}), {"a.x", "paramin-l", "d.x"}, {"a.x", "b.x", "c.x", "d.x"}},
        {"empty file", with({{"l", ""}}), {"a.x", "paramin-l", "d.x"}, {"a.x", "d.x"}},
        {"separators only", with({{"l", " \r\n\t\x01\x1f"}}), {"a.x", "paramin-l", "d.x"}, {"a.x", "d.x"}},
        {"Ctrl-Z ends the file", with({{"l", "b.x c.x\x1a d.x"}}), {"paramin-l"}, {"b.x", "c.x"}},
        {"token before Ctrl-Z", with({{"l", "b.x\x1a"}}), {"paramin-l", "w.x"}, {"b.x", "w.x"}},
        {"Ctrl-Z first",
         with({{"l",
                "\x1a"
                "b.x"}}),
         {"paramin-l", "w.x"},
         {"w.x"}},
        {"NUL bytes separate",
         with({{"l", std::string("b.x\0c.x\0\0d.x\0", 13)}}),
         {"paramin-l"},
         {"b.x", "c.x", "d.x"}},
        {"CR alone separates", with({{"l", "b.x\rc.x\r"}}), {"paramin-l"}, {"b.x", "c.x"}},
        {"high bytes", with({{"\xE9t\xC9.x", "x"}, {"l", "\xE9T\xC9.X"}}), {"paramin-l"}, {"\xE9t\xC9.x"}},
        {"dash in the name", with({{"my-list", "b.x"}}), {"paramin-my-list"}, {"b.x"}},
        {"name found without case", with({{"SUB/LIST.TXT", "b.x"}}), {"PARAMIN-Sub\\List.txt"}, {"b.x"}},
        {"device", abc, {"paramin-\\dev\\null.", "a.x"}, {"a.x"}},
        {"options in the file",
         with({{"src/a.x", "x"}, {"l", "/x sourcepath-src =other"}}),
         {"paramin-l", "a.x"},
         {"src\\a.x"}},
        {"path applies inside", with({{"src/a.x", "x"}, {"l", "a.x"}}), {"sourcepath-src", "paramin-l"}, {"src\\a.x"}},
        {"nested file ends the outer",
         with({{"x.x", "x"}, {"y.x", "x"}, {"z.x", "x"}, {"a", "x.x paramin-b y.x"}, {"b", "z.x"}}),
         {"paramin-a", "w.x"},
         {"x.x", "z.x", "w.x"}},
        {"three deep",
         with({{"a", "paramin-b b.x"}, {"b", "paramin-c c.x"}, {"c", "d.x"}}),
         {"paramin-a", "w.x"},
         {"d.x", "w.x"}},
        {"same file again", with({{"l", "b.x"}}), {"paramin-l", "paramin-l"}, {"b.x", "b.x"}},
        {"read again after nesting",
         with({{"a", "paramin-b"}, {"b", "c.x"}}),
         {"paramin-a", "paramin-b", "paramin-a"},
         {"c.x", "c.x", "c.x"}},
        {"named twice in one file", with({{"a", "paramin-b paramin-b"}, {"b", "c.x"}}), {"paramin-a"}, {"c.x"}},
        {"standard input", abc, {"paramin-", "w.x"}, {"b.x", "c.x", "w.x"}, "b.x\nc.x\x1a d.x"},
        {"standard input to its end", abc, {"paramin-", "paramin-", "w.x"}, {"b.x", "w.x"}, "b.x"},
        {"standard input nested", with({{"l", "a.x paramin-"}}), {"paramin-l", "w.x"}, {"a.x", "b.x", "w.x"}, "b.x"},
        // Standard input keeps what it has read and not yet taken: each opening goes on there.
        {"standard input after a nested file",
         with({{"pb", "w.x"}}),
         {"paramin-", "paramin-"},
         {"w.x", "b.x"},
         "paramin-pb b.x"},
        {"standard input three times",
         with({{"pb", "w.x"}, {"pc", "d.x"}}),
         {"paramin-", "a.x", "paramin-", "paramin-"},
         {"w.x", "a.x", "b.x", "d.x", "c.x"},
         "paramin-pb b.x paramin-pc c.x"},
        {"standard input through a file twice",
         with({{"l", "paramin-"}, {"pb", "w.x"}}),
         {"paramin-l", "paramin-l"},
         {"w.x", "b.x"},
         "paramin-pb b.x"},
        {"standard input stops at Ctrl-Z each time",
         abc,
         {"paramin-", "paramin-", "w.x"},
         {"b.x", "w.x"},
         "b.x\x1a c.x"},
    });
}

// Settings made in a parameter file outlast it: the path set in l applies to the a.x that follows
// on the command line, and its destination replaces the earlier "=out".
TEST(Parameters, OptionsInAParameterFileActLikeCommandLineOnes)
{
    TempDir dir;
    dir.write("src/a.x", "abc");
    dir.write("l", "=Dest sourcepath-SRC");

    e2e::Result res = e2e::run(dir, job({"=out", "paramin-l", "a.x"}));

    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_EQ(converted(res.out), Names{"src\\a.x"});
    EXPECT_FALSE(dir.exists("out.Q57"));
    // One 3-byte source accounts for 44 + 4 + 4 bytes and the job for 44 more, 96 in all. The u
    // suffix makes the sum unsigned, like size(), so the comparison does not mix signs.
    EXPECT_EQ(dir.read("dest.Q57").size(), 44 + 4 + 4 + 44u);
}

// Parameters are collected before anything is converted: in the row "after entries" a.x comes
// first and is good, yet the error line is the whole output.
TEST(Parameters, ParameterFileThatCannotBeReadStopsBeforeTheBanner)
{
    DIROZEVI_NEEDS(posix_host);
    struct Row {
        const char* what;
        Files files;
        std::vector<std::string> args;
        std::string line;
    };
    // A cycle is recognised by the file, not by its spelling: a path through ".." and a symbolic
    // link both lead back to the open file, and the message shows the name as last given,
    // lower-cased. Naming a file again once it is closed is no cycle, as the rows "same file
    // again" and "read again after nesting" show.
    const std::vector<Row> rows = {
        {"missing", {}, {"PARAMIN-LIST.TXT"}, "!!  Paramin file list.txt  not found."},
        {"after entries", {{"a.x", "x"}}, {"a.x", "paramin-my-list"}, "!!  Paramin file my-list  not found."},
        {"missing directory", {}, {"paramin-nodir\\l"}, "!!  Paramin file nodir\\l  not found."},
        {"directory", {{"dir/x", "x"}}, {"paramin-dir"}, "!!  Paramin file dir  not found."},
        {"fifo", {}, {"paramin-fifo"}, "!!  Paramin file fifo  not found."},
        {"nested", {{"a", "b.x paramin-nope c.x"}, {"b.x", "x"}}, {"paramin-a"}, "!!  Paramin file nope  not found."},
        {"names itself",
         {{"a", "b.x paramin-A"}, {"b.x", "x"}},
         {"paramin-a"},
         "!!  Paramin file a  refers back to itself."},
        {"cycle of two",
         {{"a", "paramin-b"}, {"b", "paramin-a"}},
         {"paramin-a"},
         "!!  Paramin file a  refers back to itself."},
        {"cycle by another name",
         {{"sub/a", "paramin-b"}, {"b", "paramin-sub\\..\\SUB\\a"}},
         {"paramin-sub\\a"},
         "!!  Paramin file sub\\..\\sub\\a  refers back to itself."},
        {"cycle through a link",
         {{"a", "paramin-b"}, {"b", "paramin-link"}},
         {"paramin-a"},
         "!!  Paramin file link  refers back to itself."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        for (const auto& [name, content] : row.files) dir.write(name, content);
        // Both are made for each row, needed or not. In rows without a file a the link dangles,
        // which does no harm.
        dir.mkfifo("fifo");
        dir.symlink("a", "link");
        std::vector<std::string> args = {"=out"};
        args.insert(args.end(), row.args.begin(), row.args.end());

        e2e::Result res = e2e::run(dir, job(args));

        // Nothing writes to the FIFO, so a program that opened it in the ordinary blocking way
        // would hang here instead of reporting it as not found.
        EXPECT_FALSE(res.timed_out);
        EXPECT_TRUE(e2e::bytes_equal(row.line + "\r\n", res.out));
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(res.exit_code, 2);
        EXPECT_FALSE(dir.exists("out.Q57"));
    }
}

// Raised where a parameter file is opened within another.
const std::string StackReport = e2e::runtime_report(202, "Stack overflow", {}, "support_unit/parameter_files.cpp");

// Each file holds just the name of the next. For a depth of 3, f1 holds "paramin-f2", f2 holds
// "paramin-f3" and f3 holds "a.x"; for a depth of 1 the loop does nothing and f1 names a.x itself.
void write_chain(const TempDir& dir, int depth)
{
    dir.write("a.x", "abc");
    // Names by append: GCC 12 at -O3 takes "f" + std::to_string(i) for an overlapping copy.
    auto f = [](int i) { return std::string("f").append(std::to_string(i)); };
    for (int i = 1; i < depth; ++i) dir.write(f(i), std::string("paramin-").append(f(i + 1)));
    dir.write(f(depth), "a.x");
}

// A job whose one parameter opens a chain of depth files; it ends on its own, with
// nothing on its error stream.
e2e::Result run_chain(const TempDir& dir, int depth)
{
    write_chain(dir, depth);
    e2e::Result res = e2e::run(dir, job({"=out", "paramin-f1"}));
    EXPECT_EQ(res.signal, 0);
    EXPECT_EQ(res.err, "");
    return res;
}

TEST(Parameters, ChainOfTwentyParameterFilesConverts)
{
    TempDir dir;
    e2e::Result res = run_chain(dir, 20);

    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_EQ(converted(res.out), Names{"a.x"});
}

// All 3000 files are different, so the check for a file that refers back to itself never applies
// and depth alone ends the job.
TEST(Parameters, ChainTooDeepForTheStackStopsWith202)
{
    TempDir dir;
    e2e::Result res = run_chain(dir, 3000);

    EXPECT_TRUE(e2e::bytes_equal(StackReport, e2e::located(res.out)));
    EXPECT_EQ(res.exit_code, 202);
    EXPECT_FALSE(dir.exists("out.Q57"));
}

// The stack that start-up has used (the host's random gap below the environment among it)
// and the limit in force decide how deep files may nest: at every limit the chain ends in
// the report for 202, never in a crash. The gap differs from run to run, so each limit
// runs several times. Below about 20 KB a dynamically linked program may die in the loader
// before its first instruction, which no program can help.
TEST(Parameters, DeepChainStopsWith202AtEverySmallStackLimit)
{
    DIROZEVI_NEEDS(rlimit);
    // The chain is written once and shared by all 54 runs, 9 limits of 6 runs each. That works
    // because a run that stops with 202 leaves no destination behind, which the last check
    // confirms for the whole series.
    TempDir dir;
    write_chain(dir, 3000);
    std::vector<std::string> wrong;
    for (rlim_t kb : {20, 21, 22, 24, 28, 32, 40, 48, 64}) {
        for (int run = 0; run < 6; ++run) {
            e2e::Run r = job({"=out", "paramin-f1"});
            // The table is in KB and the limit is set in bytes: 20 becomes 20480.
            r.stack = kb * 1024;
            e2e::Result res = e2e::run(dir, r);
            // Wrong runs are gathered with their limit, signal and output, so the report shows at
            // which limits the program fails and how often.
            if (res.signal != 0 || res.exit_code != 202 || e2e::located(res.out) != StackReport)
                wrong.push_back(std::to_string(kb) + " KB: signal " + std::to_string(res.signal) + ", exit " +
                                std::to_string(res.exit_code) + "\n" + res.out + res.err);
        }
    }
    for (const std::string& w : wrong) ADD_FAILURE() << w;
    EXPECT_FALSE(dir.exists("out.Q57"));
}

}  // namespace
