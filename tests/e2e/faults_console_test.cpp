// Standard output that fails or is cut off: a full device, a closed descriptor, a pipe
// without reader, and a job killed outright, which shows when the console text left the
// program on a terminal and off one.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/faults.h"

namespace {

using compose::DescriptorBytes;
using compose::masked;
using e2e::Banner;
using e2e::crlf;
using e2e::Result;
using e2e::TempDir;
using faults::exited_normally;
using faults::job_of;
using faults::lay_out;
using faults::Source;

// Off a terminal the console is written in blocks; a block the host refuses stops the job
// with that failure's code at the next guarded statement, the report being lost as well.
// A job whose whole output waits for the last flush has done its work, yet a console that
// lost it is no success either; a job that failed keeps its own code.
TEST(FaultsConsole, LostStandardOutputEndsWithItsCode)
{
    DIROZEVI_NEEDS(posix_host);
    struct Mode {
        e2e::Run::Out out;
        const char* what;
        int code;
    };
    const Mode modes[] = {
        {e2e::Run::Out::DevFull, "a full device", 101},
        {e2e::Run::Out::Closed, "closed", 6},
        {e2e::Run::Out::BrokenPipe, "a pipe without reader", 160},
    };
    const std::vector<Source> sources = {{"odd.QDX", 1001}, {"page.QDX", 512}, {"over.QDX", 513}};
    const std::vector<std::size_t> starts = faults::starts_of(sources);

    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.what);
        TempDir dir;
        lay_out(dir, sources);
        const Result reference = e2e::run(dir, job_of({"=full", "odd", "page", "over"}));
        ASSERT_EQ(reference.exit_code, 0);
        const std::string full = masked(dir.read("full.Q57"), starts);

        {
            SCOPED_TRACE("a job whose output fits in one block");
            e2e::Run r = job_of({"=out"});
            r.out = mode.out;
            const Result res = e2e::run(dir, r);
            ASSERT_TRUE(exited_normally(res));
            EXPECT_EQ(res.exit_code, mode.code);
            EXPECT_EQ(dir.read("out.Q57"), std::string(DescriptorBytes, '\0'));
        }
        {
            SCOPED_TRACE("a job whose output fills blocks while it converts");
            e2e::Run r = job_of({"=long", "odd", "page", "over"});
            r.out = mode.out;
            const Result res = e2e::run(dir, r);
            ASSERT_TRUE(exited_normally(res));
            EXPECT_EQ(res.exit_code, mode.code);
            const std::string dest = masked(dir.read("long.Q57"), starts);
            EXPECT_LT(dest.size(), full.size()) << "the job went on after its console failed";
            EXPECT_TRUE(e2e::bytes_equal(full.substr(0, dest.size()), dest));
        }
        {
            SCOPED_TRACE("a job that fails: its own code stands");
            e2e::Run r = job_of({"=failed", "missing"});
            r.out = mode.out;
            const Result res = e2e::run(dir, r);
            ASSERT_TRUE(exited_normally(res));
            EXPECT_EQ(res.exit_code, 2);
            EXPECT_FALSE(dir.exists("failed.Q57"));
        }
        for (const Source& s : sources) EXPECT_EQ(dir.read(s.name).size(), s.size);
    }
}

// On a terminal each statement reaches the screen at its end; elsewhere the console text
// waits in its 128-byte block. A process killed outright, past its progress line, shows
// which: the terminal has every line so far, the pipe has nothing. strace kills it as it
// starts to write the first transfer of pages.
TEST(FaultsConsole, TerminalReceivesEachStatementAtItsEnd)
{
    DIROZEVI_NEEDS(posix, strace);
    const std::size_t size = faults::TransferBytes + 5000;
    TempDir dir;
    dir.write("big.QDX", e2e::random_bytes(size, 12));
    const std::string dest = dir.file("cut.Q57");
    e2e::Tracing tracing = faults::destination_writes(dest);
    const Result whole = e2e::run(dir, e2e::traced(job_of({"=cut", "big"}), tracing));
    ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
    const int first = faults::first_transfer(e2e::parse_trace(dir.read("trace")));
    ASSERT_NE(first, 0) << "no transfer of a whole buffer in the trace";
    tracing.injections = {"write:signal=SIGKILL:when=" + std::to_string(first)};

    for (bool tty : {true, false}) {
        SCOPED_TRACE(tty ? "terminal" : "pipe");
        ::unlink(dest.c_str());
        e2e::Run r = e2e::traced(job_of({"=cut", "big"}), tracing);
        r.stdout_is_tty = tty;
        const Result res = e2e::run(dir, r);
        EXPECT_EQ(res.signal, SIGKILL);
        EXPECT_EQ(res.out, tty ? crlf({Banner, ""}) + e2e::progress_line("big.QDX", size) : "");
        EXPECT_LE(dir.read("cut.Q57").size(), DescriptorBytes + faults::TransferBytes) << "the job went on";
    }
}

}  // namespace
