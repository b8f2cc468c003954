// An operator break: it ends the process as a stop with 255, without a report, keeping the
// bytes written so far, whether the job is copying or waiting for its standard input.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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
using faults::TransferBytes;

// The break comes, from strace, as the first transfer of pages is written; the job stops
// before it reads the next one, with every byte of that transfer in the destination.
TEST(FaultsBreak, BreakDuringAConversionStopsWith255)
{
    DIROZEVI_NEEDS(posix, strace);
    const std::size_t size = 3 * TransferBytes + 1000;
    TempDir dir;
    dir.write("big.QDX", e2e::random_bytes(size, 11));
    const std::string dest = dir.file("cut.Q57");
    e2e::Tracing tracing = faults::destination_writes(dest);
    const Result whole = e2e::run(dir, e2e::traced(job_of({"=cut", "big"}), tracing));
    ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
    const std::string full = masked(dir.read("cut.Q57"), {0});
    const int first = faults::first_transfer(e2e::parse_trace(dir.read("trace")));
    ASSERT_NE(first, 0) << "no transfer of a whole buffer in the trace";
    tracing.injections = {"write:signal=SIGINT:when=" + std::to_string(first)};

    ::unlink(dest.c_str());
    const Result res = e2e::run(dir, e2e::traced(job_of({"=cut", "big"}), tracing));

    ASSERT_TRUE(exited_normally(res));
    EXPECT_EQ(res.exit_code, 255);
    EXPECT_TRUE(e2e::bytes_equal(full.substr(0, DescriptorBytes + TransferBytes), masked(dir.read("cut.Q57"), {0})));
    EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + e2e::progress_line("big.QDX", size), res.out));
}

// Standard input as a parameter file may wait for ever; a break must still end it.
TEST(FaultsBreak, BreakWhileWaitingForStandardInputStopsWith255)
{
    DIROZEVI_NEEDS(posix);
    TempDir dir;
    dir.mkfifo("feed");
    e2e::Run r = job_of(e2e::sh_args("exec \"$0\" \"$@\" paramin- <feed", DIROZEVI_BINARY));
    r.program = "/bin/sh";
    const std::string feed = dir.file("feed");
    bool sent = false;
    r.while_running = [&](pid_t pid) {
        // Opening the writing end waits for the shell to open the reading end.
        int writer = ::open(feed.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer < 0) return;
        // Once the program itself sits in read on descriptor 0, where it waits for ever.
        if (e2e::reading_standard_input(pid)) sent = ::kill(pid, SIGINT) == 0;
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        ::close(writer);
    };
    r.timeout_seconds = 30;

    const Result res = e2e::run(dir, r);

    ASSERT_TRUE(sent) << "the job never waited for its standard input";
    ASSERT_TRUE(exited_normally(res));
    EXPECT_EQ(res.exit_code, 255);
    EXPECT_EQ(res.out, "");
}

}  // namespace
