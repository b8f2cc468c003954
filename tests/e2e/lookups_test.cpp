// Lookups answered from a directory's index, read once: the checks that keep a user's file
// safe still ask the host, so a file made from outside after its directory was read cannot
// slip past them.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "e2e/console_texts.h"
#include "e2e/harness.h"

namespace {

using e2e::Banner;
using e2e::crlf;
using e2e::TempDir;

// The working directory is read for first.par; b.par is made after that, then read as a
// parameter file by another name of the directory. The destination b.par is that file: the
// job refuses it and leaves it as it was, although the first index never listed it.
TEST(Lookups, DestinationMadeAfterItsDirectoryWasReadIsStillKnownAsAnInput)
{
    DIROZEVI_NEEDS(posix);
    TempDir dir;
    dir.write("a.x", "abc");
    dir.write("first.par", "a.x\n");
    dir.mkfifo("feed");
    e2e::Run r = e2e::job(e2e::sh_args("exec \"$0\" \"$@\" =b.par paramin-first.par paramin- <feed", DIROZEVI_BINARY));
    r.program = "/bin/sh";
    const std::string feed = dir.file("feed");
    bool staged = false;
    r.while_running = [&](pid_t pid) {
        // Opening the writing end waits for the shell to open the reading end.
        int writer = ::open(feed.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer < 0) return;
        if (e2e::reading_standard_input(pid)) {
            dir.write("b.par", "a.x\n");
            const std::string tokens = "paramin-.\\b.par\n";
            staged = ::write(writer, tokens.data(), tokens.size()) == static_cast<ssize_t>(tokens.size());
        }
        ::close(writer);
    };

    const e2e::Result res = e2e::run(dir, r);

    ASSERT_TRUE(staged);
    EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", "*** Destination is an input file: b.par"}), res.out));
    EXPECT_EQ(res.exit_code, 5);
    EXPECT_EQ(dir.read("b.par"), "a.x\n");
}

}  // namespace
