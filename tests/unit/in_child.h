// Runs a piece of the program in a child process, for what ends the process: standard
// output is a pipe read to its end, or the file out names.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/process.h"

namespace unit {

struct Ended {
    std::string out;
    int status = -1;  // the exit code, or 1000 and the signal
};

// body runs after the platform's start and must end the process.
template <typename Body>
Ended in_child(Body body, const char* out = nullptr)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out != nullptr ? ::open(out, O_WRONLY) : fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        char name[] = "unit_tests";
        char* argv[] = {name, nullptr};
        platform_start(1, argv);
        body();
        ::_exit(99);  // body did not end the process
    }
    ::close(fds[1]);
    Ended e;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) e.out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return e;
}

}  // namespace unit
