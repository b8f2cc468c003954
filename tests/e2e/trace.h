// Runs under strace and what their traces say: the one way the tests make a host call fail,
// hold a job at a named call, and read back which calls the program made.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"

namespace e2e {

// strace as the build found it (strace_program()).
bool have_strace();

struct Tracing {
    std::string output = "/dev/null";     // where the trace goes (-o), relative to the run's directory
    std::vector<std::string> calls;       // the calls traced and counted; all when empty
    std::vector<std::string> injections;  // inject rules, "write:error=EIO:when=3"; one per call name
    std::vector<std::string> paths;       // when given, only calls that name one of them count (-P)
    bool follow_forks = false;            // -f
    bool strings = true;                  // false: no data shown (-s 0)
};

// The run with its program and arguments started by strace. A `when=K` counts the calls of
// that name that are traced, from the start of the program.
Run traced(Run r, const Tracing& how);

// One line of a trace.
struct TracedCall {
    std::string name;
    std::string args;  // as strace shows them, addresses as "0x"
    long result = 0;
    std::string result_text;  // everything after " = ", "-1 EIO (Input/output error) (INJECTED)"
    bool injected = false;
    int nth = 0;                // 1 for the first call of this name in the trace
    int fd() const;             // the first argument as a number
    std::size_t count() const;  // the last argument as a number
};
std::vector<TracedCall> parse_trace(std::string_view text);
std::vector<TracedCall> calls_named(const std::vector<TracedCall>& calls, std::string_view name);

// Whether strace could trace at all here: a container may forbid ptrace.
bool strace_works(const Result& res);

// For while_running of a traced run whose injection stops the program (signal=SIGSTOP):
// the program's pid once the trace at trace_path shows it stopped, or -1 when strace ended
// first. The program then waits there until the test sends it SIGCONT. The trace file must
// not be there before the run, or a stop it showed earlier would count.
pid_t wait_for_stop(pid_t strace_pid, const std::string& trace_path);

}  // namespace e2e
