// One destination, one job: a destination that another process holds is refused and
// kept, whether a lock of its own or a second job holds it; a device is written all the same.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/faults.h"

namespace {

using compose::masked;
using e2e::Banner;
using e2e::crlf;
using e2e::io_report;
using e2e::Result;
using e2e::TempDir;
using faults::exited_normally;
using faults::job_of;

// A destination that another job holds is refused before it is emptied, whoever holds it.
// A device is nobody's destination to keep: it is written while another holds it.
TEST(FaultsSharedDestination, DestinationHeldByAnotherJobIsRefusedAndKept)
{
    DIROZEVI_NEEDS(posix);
    TempDir dir;
    dir.write("a.QDX", "abc");
    dir.write("out.Q57", "another job's bytes");
    const int held = ::open(dir.file("out.Q57").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const Result res = e2e::run(dir, job_of({"=out", "a"}));
    ASSERT_TRUE(exited_normally(res));
    EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + io_report(5, "File access denied", "out.Q57"), res.out));
    EXPECT_EQ(res.exit_code, 5);
    EXPECT_EQ(dir.read("out.Q57"), "another job's bytes");
    ::close(held);

    // Held where the host can lock a device (Linux can); written all the same.
    const int device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(device, 0);
    ::flock(device, LOCK_EX | LOCK_NB);
    const Result to_device = e2e::run(dir, job_of({"=\\dev\\null.", "a"}));
    ::close(device);
    EXPECT_EQ(to_device.exit_code, 0) << to_device.out;
}

// Two jobs at once on one destination: the second, started while the first is stopped in
// the middle of its writing, is refused; the first then completes its own destination.
// strace stops the first job at its first write to the destination, which it holds then.
TEST(FaultsSharedDestination, SecondJobOnTheSameDestinationIsRefused)
{
    DIROZEVI_NEEDS(posix, strace);
    const std::size_t size = 3 * faults::TransferBytes + 1000;
    TempDir dir;
    dir.write("big.QDX", std::string(size, 'b'));
    dir.write("small.QDX", "small");
    const Result reference = e2e::run(dir, job_of({"=whole", "big"}));
    ASSERT_EQ(reference.exit_code, 0);
    const std::string full = masked(dir.read("whole.Q57"), {0});

    const std::string dest = dir.file("out.Q57");
    e2e::Tracing tracing = faults::destination_writes(dest);
    tracing.injections = {"write:signal=SIGSTOP:when=1"};
    e2e::Run first = e2e::traced(job_of({"=out", "big"}), tracing);
    Result second;
    bool stopped = false;
    std::size_t stopped_at = 0;
    first.while_running = [&](pid_t strace_pid) {
        const pid_t pid = e2e::wait_for_stop(strace_pid, dir.file("trace"));
        if (pid < 0) return;
        stopped = true;
        struct stat st {};
        if (::stat(dest.c_str(), &st) == 0) stopped_at = static_cast<std::size_t>(st.st_size);
        second = e2e::run(dir, job_of({"=out", "small"}));
        ::kill(pid, SIGCONT);
    };
    const Result res = e2e::run(dir, first);

    ASSERT_TRUE(stopped) << "the first job never stopped at its first write: " << res.err;
    EXPECT_LT(stopped_at, full.size());
    ASSERT_TRUE(exited_normally(second));
    EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + io_report(5, "File access denied", "out.Q57"), second.out));
    EXPECT_EQ(second.exit_code, 5);
    ASSERT_TRUE(exited_normally(res));
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_TRUE(e2e::bytes_equal(full, masked(dir.read("out.Q57"), {0})));
}

}  // namespace
