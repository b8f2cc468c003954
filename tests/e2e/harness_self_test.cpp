// Checks the harness itself, with /bin/sh standing in for the program.
#include "e2e/harness.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Runs short shell scripts through e2e::run and compares the captured output, exit code and signal
// with known answers. sh() turns a script into a Run; a test then changes the fields it is about,
// such as standard input, limits, time-out or clock, and runs it in a fresh TempDir. The last two
// tests start no program: they check the files that TempDir makes and removes, and the small text
// helpers.
e2e::Run sh(const char* script)
{
    e2e::Run r;
    r.program = "/bin/sh";
    r.args = {"-c", script};
    return r;
}

// One script with the result it must give. An empty tweak leaves the Run as sh() built it; out is
// a std::string so that it can hold a NUL byte.
struct ShCase {
    const char* name;
    const char* script;
    std::function<void(e2e::Run&)> tweak;
    std::string out;
    std::string err;
    int exit_code;
    int signal;
};

TEST(HarnessSelfTest, RunsShell)
{
    DIROZEVI_NEEDS(posix, rlimit);
    // Three MiB is more than a pipe holds by default, so with cat both directions fill up: a
    // runner that wrote all the input before reading any output would hang.
    const std::string big = e2e::random_bytes(3 << 20, 7);
    // "exact bytes" gives its length, 6, because the NUL before the c would end a plain literal. A
    // script killed by a signal is expected with exit code -1 and the signal's number. The fsize
    // limit of 5120 bytes reads back as 5120 / 512 = 10.
    const ShCase cases[] = {
        {"exact bytes", "printf 'a\\r\\nb\\0c'", {}, std::string("a\r\nb\0c", 6), "", 0, 0},
        {"exit code", "exit 3", {}, "", "", 3, 0},
        {"stderr apart", "printf o; printf e >&2", {}, "o", "e", 0, 0},
        {"minimal env", "printf %s \"$TZ:$FOO:$PATH:${HOME-unset}\"",
         [](e2e::Run& r) {
             // Only FOO is set here, yet the script is to see TZ and PATH as well, and no HOME:
             // env adds to a small fixed environment.
             r.env = {{"FOO", "bar"}};
         },
         "UTC:bar:/usr/bin:/bin:unset", "", 0, 0},
        {"env override", "printf %s \"$TZ\"",
         [](e2e::Run& r) {
             r.env = {{"TZ", "Asia/Tokyo"}};
         },
         "Asia/Tokyo", "", 0, 0},
        {"stdin fed", "cat", [](e2e::Run& r) { r.stdin_bytes = "xyz"; }, "xyz", "", 0, 0},
        {"large stdin and stdout", "cat", [&](e2e::Run& r) { r.stdin_bytes = big; }, big, "", 0, 0},
        {"stdin unread", "exit 0", [&](e2e::Run& r) { r.stdin_bytes = big; }, "", "", 0, 0},
        {"stdin closed", "cat 2>/dev/null", [](e2e::Run& r) { r.stdin_closed = true; }, "", "", 1, 0},
        {"dev full", "printf x 2>/dev/null", [](e2e::Run& r) { r.out = e2e::Run::Out::DevFull; }, "", "", 1, 0},
        {"stdout closed", "printf x 2>/dev/null", [](e2e::Run& r) { r.out = e2e::Run::Out::Closed; }, "", "", 1, 0},
        {"broken pipe", "printf x", [](e2e::Run& r) { r.out = e2e::Run::Out::BrokenPipe; }, "", "", -1, SIGPIPE},
        // dash counts in 512-byte blocks.
        {"fsize limit", "ulimit -f", [](e2e::Run& r) { r.fsize = 5120; }, "10\n", "", 0, 0},
        {"nofile limit", "ulimit -n", [](e2e::Run& r) { r.nofile = 40; }, "40\n", "", 0, 0},
        {"tty", "[ -t 1 ] && [ ! -t 2 ] && printf 'y\\n'", [](e2e::Run& r) { r.stdout_is_tty = true; }, "y\n", "", 0,
         0},
        {"no tty", "[ -t 1 ] || printf n", {}, "n", "", 0, 0},
    };
    for (const ShCase& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        e2e::Run r = sh(c.script);
        // Calling an empty std::function throws, and rows with {} have one.
        if (c.tweak) c.tweak(r);
        const e2e::Result res = e2e::run(dir, r);
        EXPECT_TRUE(e2e::bytes_equal(c.out, res.out));
        EXPECT_EQ(c.err, res.err);
        EXPECT_EQ(c.exit_code, res.exit_code);
        EXPECT_EQ(c.signal, res.signal);
        EXPECT_FALSE(res.timed_out);
    }
}

TEST(HarnessSelfTest, RunsInsideDir)
{
    e2e::TempDir dir;
    dir.write("in.txt", "hi");
    const auto res = e2e::run(dir, sh("pwd; cat in.txt"));
    EXPECT_EQ(dir.path() + "\nhi", res.out);
}

TEST(HarnessSelfTest, TimesOut)
{
    DIROZEVI_NEEDS(posix);
    e2e::TempDir dir;
    // The background sleep inherits the shell's output descriptors, so killing the shell alone
    // could leave them open for 100 seconds; the limit of 10 seconds below would catch that.
    e2e::Run r = sh("sleep 100 & sleep 100");
    r.timeout_seconds = 1;
    const auto start = std::chrono::steady_clock::now();
    const auto res = e2e::run(dir, r);
    EXPECT_TRUE(res.timed_out);
    EXPECT_EQ(SIGKILL, res.signal);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A child stuck short of exec (as under an emulator now and then) is killed and started
// again; the run shows only what the second start did.
TEST(HarnessSelfTest, StartStuckBeforeExecIsMadeAgain)
{
    DIROZEVI_NEEDS(posix);
    e2e::TempDir dir;
    e2e::Run r = sh("printf ran; printf e >&2; exit 4");
    r.stall_first_start = true;
    r.start_wait_seconds = 1;
    const auto res = e2e::run(dir, r);
    EXPECT_EQ("ran", res.out);
    EXPECT_EQ("e", res.err);
    EXPECT_EQ(4, res.exit_code);
    EXPECT_FALSE(res.timed_out);
}

TEST(HarnessSelfTest, SignalsWhileRunning)
{
    DIROZEVI_NEEDS(posix);
    e2e::TempDir dir;
    // The trap is set before the file ready appears, so a signal sent after that finds the
    // handler. The sleeps are short because a shell runs a trap only once its foreground command
    // has ended.
    e2e::Run r = sh("trap 'printf int; exit 5' INT; : > ready; while :; do sleep 0.01; done");
    r.while_running = [&](pid_t pid) {
        while (!dir.exists("ready")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(pid, SIGINT);
    };
    const auto res = e2e::run(dir, r);
    EXPECT_EQ("int", res.out);
    EXPECT_EQ(5, res.exit_code);
}

TEST(HarnessSelfTest, FakesTime)
{
    DIROZEVI_NEEDS(faketime);
    e2e::TempDir dir;
    e2e::Run r = sh("date +%Y");
    r.faketime = "1992-10-10 09:05:00";
    const auto res = e2e::run(dir, r);
    EXPECT_EQ("1992\n", res.out);
    EXPECT_EQ("", res.err);
}

TEST(HarnessSelfTest, TempDirFiles)
{
    DIROZEVI_NEEDS(posix);
    // Declared outside the block so that the path can still be tested after the TempDir is
    // destroyed.
    std::string path;
    {
        e2e::TempDir dir;
        path = dir.path();
        dir.write("a/b/c.bin", std::string("x\0y", 3));
        EXPECT_EQ(std::string("x\0y", 3), dir.read("a/b/c.bin"));
        // Berlin is two hours ahead of UTC in July, so 12:00 there is 10:00 UTC, the 1625133600
        // expected below.
        dir.set_mtime("a/b/c.bin", 2021, 7, 1, 12, 0, 0, "Europe/Berlin");
        dir.symlink("nowhere", "link");
        dir.mkfifo("d/fifo");
        dir.mkdir("ro/sub");
        dir.write("ro/sub/f", "z");
        // The file inside must be written before the write permission goes. An ordinary user
        // cannot delete entries from such a directory, so the clean-up has to cope with that.
        dir.chmod("ro/sub", 0500);
        dir.chmod("ro", 0500);
        struct stat st;
        ASSERT_EQ(0, ::stat(dir.file("a/b/c.bin").c_str(), &st));
        EXPECT_EQ(1625133600, st.st_mtime);
        dir.set_mtime("a/b/c.bin", 2000, 1, 2, 3, 4, 5, "UTC");
        ASSERT_EQ(0, ::stat(dir.file("a/b/c.bin").c_str(), &st));
        EXPECT_EQ(946782245, st.st_mtime);
        // The link's target does not exist, so exists() must look at the link itself and not
        // follow it.
        EXPECT_TRUE(dir.exists("link"));
        EXPECT_TRUE(dir.exists("d/fifo"));
        EXPECT_FALSE(dir.exists("missing"));
    }
    EXPECT_NE(0, ::access(path.c_str(), F_OK));
}

TEST(HarnessSelfTest, Helpers)
{
    EXPECT_EQ("a\r\n\r\nb\r\n", e2e::crlf({"a", "", "b"}));
    EXPECT_EQ(e2e::random_bytes(100, 1), e2e::random_bytes(100, 1));
    EXPECT_NE(e2e::random_bytes(100, 1), e2e::random_bytes(100, 2));
    // Two of the sixteen columns are used; the other fourteen leave three blanks each, and one
    // more blank follows.
    EXPECT_EQ("00000000  41 0a" + std::string(14 * 3 + 1, ' ') + "  |A.|\n", e2e::hex_dump("A\n"));
    const auto diff = e2e::bytes_equal("abcd", "abXd");
    EXPECT_FALSE(diff);
    // Offsets count from zero: c and X differ at offset 2.
    EXPECT_NE(std::string::npos, std::string(diff.message()).find("offset 2"));
}

}  // namespace
