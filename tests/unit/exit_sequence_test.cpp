// The exit sequence, run in a child process: the chain order, a runtime error raised
// inside a handler, and the platform's last-resort line.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/process.h"

namespace {

struct Ended {
    std::string out;
    int status = -1;
};

// Runs body in a child whose standard output is a pipe; body must end the process.
template <typename Body>
Ended in_child(Body body)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        char name[] = "exit_sequence_test";
        char* argv[] = {name, nullptr};
        platform_start(1, argv);
        body();
        ::_exit(99);  // body did not end the process
    }
    ::close(fds[1]);
    Ended e;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) e.out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return e;
}

void first_linked() { write_text("first "); }
void second_linked()
{
    write_text("second ");
    NextExitHandler = first_linked;
}
void raising_handler()
{
    write_text("raising ");
    raise_runtime_error(300);  // only the low 8 bits reach the system: 44
}

TEST(ExitSequence, RunsTheChainNewestFirstAndEndsWithTheCode)
{
    Ended e = in_child([] {
        NextExitHandler = second_linked;
        stop_program(7);
    });
    EXPECT_EQ(e.out, "second first ");
    EXPECT_EQ(e.status, 7);
}

TEST(ExitSequence, RuntimeErrorInAHandlerAbandonsItAndWritesTheLastResortLine)
{
    Ended e = in_child([] {
        NextExitHandler = raising_handler;
        stop_program(0);
    });
    // The test file is none of the program's own, so its segment is 0; the offset is a line.
    ASSERT_EQ(e.out.rfind("raising Runtime error 044 at 0000:", 0), 0u) << e.out;
    EXPECT_EQ(e.out.size(), std::string("raising Runtime error 044 at 0000:0000.\r\n").size()) << e.out;
    EXPECT_EQ(e.out.substr(e.out.size() - 3), ".\r\n");
    EXPECT_EQ(e.status, 44);
}

}  // namespace
