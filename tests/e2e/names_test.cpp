// Names as a user writes them: "/" between directories, a trailing separator for a
// directory, absolute paths, and the job's own destination, which is never its source.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "e2e/console_texts.h"
#include "e2e/harness.h"

namespace {

using e2e::Banner;
using e2e::crlf;
using e2e::EndOfJob;
using e2e::job;
using e2e::progress;
using e2e::TempDir;

// A job that converts the 3-byte sources named, in order, and ends well.
std::string converted(const std::vector<std::string>& names)
{
    std::string out = crlf({Banner, ""});
    for (const std::string& name : names) out += crlf({progress(name, 3, 1, 3)});
    return out + EndOfJob;
}

struct JobCase {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
    std::set<std::string> made;  // files the job leaves that were not there before
};

// Runs each job in a fresh directory that lay_out fills, and checks its console, its exit
// status and the files it made.
void check_jobs(const std::vector<JobCase>& cases, const std::function<void(const TempDir&)>& lay_out)
{
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        TempDir dir;
        lay_out(dir);
        const std::set<std::string> before = dir.files();

        e2e::Result res = e2e::run(dir, job(c.args));

        EXPECT_TRUE(e2e::bytes_equal(c.out, res.out));
        EXPECT_EQ(res.exit_code, c.exit_code);
        std::set<std::string> made = dir.files();
        for (const std::string& f : before) made.erase(f);
        EXPECT_EQ(made, c.made);
    }
}

// The destination this job creates is never read as one of its sources, whichever name of
// its directory was read first and however many sources came before.
TEST(Names, OwnDestinationIsNeverTakenForASource)
{
    DIROZEVI_NEEDS(posix_host);
    struct Row {
        std::vector<std::string> args;
        std::string destination;  // as created on disk
        std::vector<std::string> converted;
    };
    const Row rows[] = {
        {{"=late.qdx", "late"}, "late.qdx", {"late"}},
        {{"=.\\late.qdx", "late"}, "late.qdx", {"late"}},
        {{"=here\\late.qdx", "late"}, "late.qdx", {"late"}},
        {{"=late.qdx", "a.x", "late", "late"}, "late.qdx", {"a.x", "late", "late"}},
        {{"=sub/late.qdx", "sub\\late"}, "sub/late.qdx", {"sub\\late"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        TempDir dir;
        dir.write("late", "abc");
        dir.write("a.x", "abc");
        dir.write("sub/late", "abc");
        dir.symlink(".", "here");

        e2e::Result res = e2e::run(dir, job(row.args));

        EXPECT_TRUE(e2e::bytes_equal(converted(row.converted), res.out));
        EXPECT_EQ(res.exit_code, 0) << res.err;
        EXPECT_EQ(dir.read(row.destination).size(), row.converted.size() * (44 + 4 + 4) + 44);
    }
}

// "/" splits a name into directory, name and extension exactly as "\" does: the destination
// lies in the directory named, and messages and descriptors show the whole name.
TEST(Names, SlashSeparatesLikeBackslash)
{
    DIROZEVI_NEEDS(posix_names);
    check_jobs(
        {
            {{"=deep/er/out", "a.x"}, converted({"a.x"}), 0, {"deep/er/out.Q57"}},
            {{"=deep\\er/out.", "a.x"}, converted({"a.x"}), 0, {"deep/er/out"}},
            {{"=d:deep/er/out", "a.x"}, converted({"a.x"}), 0, {"deep/er/out.Q57"}},
            {{"deep/er/prog1.qdx"}, converted({"deep/er/prog1.qdx"}), 0, {"prog1.Q57"}},
            {{"=out", "deep/er/PROG1"}, converted({"deep/er/prog1.QDX"}), 0, {"out.Q57"}},
            {{"=out", "sourcepath-deep/er", "prog1"}, converted({"deep/er\\prog1.QDX"}), 0, {"out.Q57"}},
            {{"=out", "src/PROG1"}, crlf({Banner, "", "*** File does not exist: src/prog1"}), 2, {}},
            {{"=out", "deep/longername1"}, crlf({Banner, "", "*** File does not exist: deep/longerna"}), 2, {}},
        },
        [](const TempDir& dir) {
            dir.write("a.x", "abc");
            dir.write("deep/er/prog1.QDX", "abc");
            dir.write("deep/er/prog1.qdx", "abc");
        });
}

TEST(Names, SegmentNameDropsEverythingUpToTheLastSeparator)
{
    DIROZEVI_NEEDS(posix_names);
    struct Row {
        const char* arg;
        const char* on_disk;
        const char* segment_name;
    };
    const Row rows[] = {
        {"src/prog1", "src/prog1.QDX", "prog1QDX    "}, {"sub.d/file", "sub.d/file", "file        "},
        {"a\\b/c.d", "a/b/c.d", "cd          "},        {"a/b\\c.d", "a/b/c.d", "cd          "},
        {"d:src/x.y", "src/x.y", "xy          "},       {"d:src\\sub\\prog1", "src/sub/prog1.QDX", "prog1QDX    "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        TempDir dir;
        dir.write(row.on_disk, "abc");

        e2e::Result res = e2e::run(dir, job({"=out", row.arg}));

        EXPECT_EQ(res.exit_code, 0) << res.out;
        EXPECT_EQ(dir.read("out.Q57").substr(10, 12), row.segment_name);
    }
}

// An absolute destination is written where it is named. A parameter that begins with "/"
// is still an old-style option, but an absolute source written that way stops the job.
TEST(Names, AbsolutePathsAsAUserTypesThem)
{
    // Outside the harness's directories: a "-" ends the destination parameter's name.
    TempDir outside("/tmp/dirozevinamesXXXXXX");
    const std::string work = outside.path() + "/work";
    std::filesystem::create_directory(work);
    {
        std::ofstream(work + "/a.x") << "abc";
    }
    std::string held = work;  // as the program holds it: lower-cased
    for (char& c : held) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Split at "\" and ":" alone, the destination's name would be the path's first 8
    // characters, outside the directory named.
    const std::string stray = work.substr(0, 8) + ".Q57";
    struct Row {
        std::vector<std::string> args;
        std::string out;
        std::string made;
        int exit_code = 0;
    };
    const Row rows[] = {
        {{"=" + work + "/abs3", "sourcepath-" + work, "a.x"}, converted({held + "\\a.x"}), "abs3.Q57"},
        {{"=" + work + "/abs4.bin", work + "/a.x"},
         crlf({Banner, "", ("*** Host path given as an option: " + work + "/a.x").substr(0, 79)}),
         "abs4.bin",
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.made);
        TempDir dir;
        e2e::Result res = e2e::run(dir, job(row.args));

        EXPECT_TRUE(e2e::bytes_equal(row.out, res.out));
        EXPECT_EQ(res.exit_code, row.exit_code);
        EXPECT_EQ(std::filesystem::exists(work + "/" + row.made), row.exit_code == 0);
        EXPECT_FALSE(std::filesystem::exists(stray)) << "wrote " << stray;
        std::filesystem::remove(stray);
    }
}

// A name ending in a separator is the directory form: it never opens the file before the
// separator. Empty components inside a path count as one separator.
TEST(Names, TrailingSeparatorNamesADirectory)
{
    struct Row {
        std::string arg;
        std::string out;
        int exit_code;
    };
    const Row rows[] = {
        {"a\\", crlf({Banner, "", "*** File does not exist: a\\"}), 2},
        {"a/", crlf({Banner, "", "*** File does not exist: a/"}), 2},
        {"sub\\a\\", crlf({Banner, "", "*** File does not exist: sub\\a\\"}), 2},
        {"sub/a.x/", crlf({Banner, "", "*** File does not exist: sub/a.x/"}), 2},
        {"dir\\", crlf({Banner, "", "*** File does not exist: dir\\"}), 2},
        {"dir", crlf({Banner, "", "*** File does not exist: dir"}), 2},
        {"paramin-a\\", crlf({"!!  Paramin file a\\  not found."}), 2},
        {"paramin-sub/a/", crlf({"!!  Paramin file sub/a/  not found."}), 2},
        {"sub\\\\a", converted({"sub\\\\a"}), 0},
        {"sub//a.x", converted({"sub//a.x"}), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        TempDir dir;
        dir.write("a", "abc");
        dir.write("sub/a", "abc");
        dir.write("sub/a.x", "abc");
        dir.mkdir("dir");

        e2e::Result res = e2e::run(dir, job({"=o", row.arg}));

        EXPECT_TRUE(e2e::bytes_equal(row.out, res.out));
        EXPECT_EQ(res.exit_code, row.exit_code);
        EXPECT_EQ(dir.exists("o.Q57"), row.exit_code == 0);
    }
}

// Separators where a user might not expect them: each gives its message and exit code and
// makes nothing outside the directory named.
TEST(Names, SeparatorsAtTheEdgesOfADestination)
{
    const std::string no_path = crlf({Banner, "", "", "**  File I/O Error 3   Path not found"});
    const std::string denied = crlf({Banner, "", "", "**  File I/O Error 5   File access denied"});
    check_jobs(
        {
            {{"=dd/", "a.x"}, converted({"a.x"}), 0, {"dd/.Q57"}},
            {{"=dd", "a.x"}, converted({"a.x"}), 0, {"dd.Q57"}},
            {{"=x/", "a.x"}, no_path + crlf({" File x/.Q57", " Program terminated."}), 3, {}},
            {{"=dd.x", "a.x"}, denied + crlf({" File dd.x", " Program terminated."}), 5, {}},
            {{"=dd.x/", "a.x"}, converted({"a.x"}), 0, {"dd.x/.Q57"}},
            {{"=out", "sourcepath-dd/", "b.x"}, converted({"dd/\\b.x"}), 0, {"out.Q57"}},
            {{"=out", "sourcepath-dd\\/", "b.x"}, converted({"dd\\/\\b.x"}), 0, {"out.Q57"}},
        },
        [](const TempDir& dir) {
            dir.write("a.x", "abc");
            dir.write("dd/b.x", "abc");
            dir.mkdir("dd.x");
        });
}

// "\" or "/" alone is the root directory: the destination ".Q57" would lie there. Run
// without the rights to write it, the refusal is the ordinary I/O error report.
TEST(Names, DestinationInTheRootDirectory)
{
    DIROZEVI_NEEDS(posix);
    for (const char* option : {"=/", "=\\"}) {
        SCOPED_TRACE(option);
        TempDir dir;
        e2e::Run r = job({option});
        r.unprivileged = true;

        e2e::Result res = e2e::run(dir, r);

        const std::string name = std::string(option + 1) + ".Q57";
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", "", "**  File I/O Error 5   File access denied", " File " + name,
                                           " Program terminated."}),
                                     res.out));
        EXPECT_EQ(res.exit_code, 5);
    }
}

}  // namespace
