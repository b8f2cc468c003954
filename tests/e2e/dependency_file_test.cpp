// DIROZEVI_DEPFILE end to end: the rule a complete job writes, and what a job that fails,
// or whose dependency file cannot be written, leaves behind.
#include <string>
#include <utility>
#include <vector>

#include "e2e/console_texts.h"
#include "e2e/harness.h"

namespace {

using e2e::job;
using e2e::TempDir;

// Nested parameter files, a source named twice, one found without regard to case, one
// through SOURCEPATH-, and parameters from standard input, which no build can name.
void lay_out(const TempDir& dir)
{
    dir.mkdir("sub");
    dir.mkdir("n");
    dir.write("PROG1.QDX", "first");
    dir.write("sub/a#$b.dat", "second");
    dir.write("job.par", "prog1 paramin-n/inner.par never-read");
    dir.write("n/inner.par", "sourcepath-sub a#$b.dat sourcepath- PROG1");
}

e2e::Result run_job(const TempDir& dir, std::vector<std::pair<std::string, std::string>> env)
{
    e2e::Run r = job({"=out", "paramin-job.par", "paramin-"});
    r.stdin_bytes = "prog1";
    r.env = std::move(env);
    return e2e::run(dir, r);
}

TEST(DependencyFile, CompleteJobListsEveryFileReadOnceInTheOrderFirstRead)
{
    DIROZEVI_NEEDS(posix, posix_names);
    TempDir plain, with;
    lay_out(plain);
    lay_out(with);
    e2e::Result without = run_job(plain, {});
    e2e::Result res = run_job(with, {{"DIROZEVI_DEPFILE", "out.d"}});
    ASSERT_EQ(res.exit_code, 0) << res.out;
    // The console and the destination are as without the variable.
    EXPECT_EQ(res.out, without.out);
    EXPECT_TRUE(e2e::bytes_equal(with.read("out.Q57"), plain.read("out.Q57")));
    EXPECT_EQ(with.read("out.d"),
              "out.Q57: \\\n job.par \\\n n/inner.par \\\n PROG1.QDX \\\n sub/a\\#$$b.dat\n"
              "\njob.par:\n\nn/inner.par:\n\nPROG1.QDX:\n\nsub/a\\#$$b.dat:\n");
    EXPECT_EQ(with.files(), (std::set<std::string>{"PROG1.QDX", "sub/a#$b.dat", "job.par", "n/inner.par", "out.Q57",
                                                   "out.d"}));  // no temporary file left
}

TEST(DependencyFile, NamedTargetIsEscapedAsOneName)
{
    DIROZEVI_NEEDS(posix, posix_names);
    TempDir dir;
    lay_out(dir);
    e2e::Result res = run_job(dir, {{"DIROZEVI_DEPFILE", "out.d"}, {"DIROZEVI_DEPFILE_TARGET", "/b d/o$ut:1.Q57"}});
    ASSERT_EQ(res.exit_code, 0) << res.out;
    EXPECT_EQ(dir.read("out.d").substr(0, 22), "/b\\ d/o$$ut\\:1.Q57: \\\n");
}

// Every file the job read is as it was, the destination complete, the dependency file
// absent or as it was: only the report and the code tell.
TEST(DependencyFile, FileThatCannotOrMayNotBeWrittenStopsTheJobWithTheDestinationComplete)
{
    DIROZEVI_NEEDS(posix, posix_names);
    TempDir reference;
    lay_out(reference);
    const e2e::Result plain = run_job(reference, {});
    const std::string progress = plain.out.substr(0, plain.out.size() - e2e::EndOfJob.size());
    struct Row {
        const char* depfile;
        const char* target;
        int code;
        std::string report;
    };
    const Row rows[] = {
        {"no/such/dir/out.d", "", 3, e2e::io_report(3, "Path not found", "no/such/dir/out.d")},
        {"sub", "", 5, e2e::io_report(5, "File access denied", "sub")},
        {"/dev/full", "", 101, e2e::io_report(101, "Disk full", "/dev/full")},
        {"out.Q57", "", 5, e2e::crlf({"*** Dependency file is the destination: out.Q57"})},
        {"n/inner.par", "", 5, e2e::crlf({"*** Dependency file is an input file: n/inner.par"})},
        {"out.d", "two\nlines", 3, e2e::crlf({"*** Name unfit for a dependency file: two?lines"})},
        {"out.d", "a;b", 3, e2e::crlf({"*** Name unfit for a dependency file: a;b"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.depfile + std::string(" ") + row.target);
        TempDir dir;
        lay_out(dir);
        e2e::Result res = run_job(dir, {{"DIROZEVI_DEPFILE", row.depfile}, {"DIROZEVI_DEPFILE_TARGET", row.target}});
        EXPECT_EQ(res.exit_code, row.code);
        EXPECT_EQ(res.out, progress + row.report);
        EXPECT_TRUE(e2e::bytes_equal(dir.read("out.Q57"), reference.read("out.Q57")));
        EXPECT_EQ(dir.read("n/inner.par"), reference.read("n/inner.par"));
        EXPECT_EQ(dir.files(), reference.files());
    }
}

TEST(DependencyFile, FailedJobLeavesTheEarlierFileAsItWas)
{
    DIROZEVI_NEEDS(posix, posix_names);
    TempDir dir;
    lay_out(dir);
    dir.write("out.d", "earlier");
    dir.write("n/inner.par", "sourcepath-sub a#$b.dat missing");
    e2e::Result res = run_job(dir, {{"DIROZEVI_DEPFILE", "out.d"}});
    EXPECT_EQ(res.exit_code, 2);
    EXPECT_EQ(dir.read("out.d"), "earlier");
    EXPECT_EQ(dir.files().size(), 5u);  // no temporary file, no destination
}

}  // namespace
