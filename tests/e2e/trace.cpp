// Runs under strace, the trace parser, and waiting for a traced program's stop.
#include "e2e/trace.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

namespace e2e {

bool have_strace() { return !strace_program().empty() && ::access(strace_program().c_str(), X_OK) == 0; }

Run traced(Run r, const Tracing& how)
{
    std::vector<std::string> args = {"-o", how.output};
    if (how.follow_forks) args.push_back("-f");
    if (!how.strings) args.insert(args.end(), {"-s", "0"});
    if (!how.calls.empty()) {
        std::string set = "trace=";
        for (const std::string& c : how.calls) set += (set.back() == '=' ? "" : ",") + c;
        args.insert(args.end(), {"-e", set});
    }
    for (const std::string& i : how.injections) args.insert(args.end(), {"-e", "inject=" + i});
    for (const std::string& p : how.paths) args.insert(args.end(), {"-P", p});
    args.push_back("--");
    args.push_back(r.program);
    args.insert(args.end(), r.args.begin(), r.args.end());
    r.args = std::move(args);
    r.program = strace_program();
    if (sanitized()) {
        // The leak check at exit cannot run under a tracer. The sanitizer's allocator gives
        // memory back on a clock (every 5 s by default) with host calls of its own, so a
        // slow run would make calls that a quick one did not, and a call counted in one run
        // would be another call in the next: it keeps its memory instead.
        const char* options = std::getenv("ASAN_OPTIONS");
        r.env.push_back({"ASAN_OPTIONS", std::string(options != nullptr ? options : "") +
                                             ":detect_leaks=0:allocator_release_to_os_interval_ms=-1"});
    }
    return r;
}

// atoi stops at the first comma, so "3, 512" gives 3. A symbolic first argument such as AT_FDCWD
// gives 0.
int TracedCall::fd() const { return std::atoi(args.c_str()); }

std::size_t TracedCall::count() const
{
    // The number starts after the last comma and space, or at the beginning when there is one
    // argument. Base 0 accepts decimal, octal and hexadecimal.
    std::size_t comma = args.rfind(", ");
    return std::strtoul(args.c_str() + (comma == std::string::npos ? 0 : comma + 2), nullptr, 0);
}

std::vector<TracedCall> parse_trace(std::string_view text)
{
    // The optional leading number is the pid column that -f adds. The match for the arguments is
    // greedy and runs to the last ") = ", so a parenthesis inside them does not end it early.
    static const std::regex line(R"(^(?:\d+ +)?([a-z0-9_]+)\((.*)\) += ((-?\d+|\?|0x[0-9a-f]+).*)$)");
    static const std::regex address("0x[0-9a-f]+");
    std::vector<TracedCall> calls;
    std::map<std::string, int> seen;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The last line may lack a newline, as when the trace is read while still being written.
        if (end == std::string_view::npos) end = text.size();
        const std::string l(text.substr(at, end - at));
        at = end + 1;
        std::smatch m;
        // Signal and exit notes, and calls split into unfinished and resumed halves, do not match
        // and are not counted.
        if (!std::regex_match(l, m, line)) continue;
        TracedCall c;
        c.name = m[1];
        // Addresses differ from run to run; cut to "0x" they let arguments be compared as text.
        c.args = std::regex_replace(std::string(m[2]), address, "0x");
        c.result_text = m[3];
        // A call that never returned, such as exit_group, shows "?" and gets 0; result_text still
        // tells it apart.
        c.result = m[4] == "?" ? 0 : std::stol(m[4], nullptr, 0);
        c.injected = c.result_text.find("(INJECTED)") != std::string::npos;
        c.nth = ++seen[c.name];
        calls.push_back(std::move(c));
    }
    return calls;
}

std::vector<TracedCall> calls_named(const std::vector<TracedCall>& calls, std::string_view name)
{
    // The copies keep their nth from the whole trace.
    std::vector<TracedCall> out;
    for (const TracedCall& c : calls)
        if (c.name == name) out.push_back(c);
    return out;
}

// A failing exit alone may be the program's own, so strace is blamed only when the error output
// mentions ptrace.
bool strace_works(const Result& res) { return res.exit_code == 0 || res.err.find("ptrace") == std::string::npos; }

namespace {

std::string whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// 'Z' once the process has ended (it is not reaped while a watcher runs), 0 when unknown.
char state_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The program's name stands in parentheses and may itself contain some, so the last one is
    // sought. In "12 (a) b) S" the state is two characters after it.
    std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '\0';
}

}  // namespace

pid_t wait_for_stop(pid_t strace_pid, const std::string& trace_path)
{
    // A bound only against a test that never gets there; reaching the stop takes no time
    // the test counts on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    const std::string children =
        "/proc/" + std::to_string(strace_pid) + "/task/" + std::to_string(strace_pid) + "/children";
    while (std::chrono::steady_clock::now() < deadline) {
        if (whole_file(trace_path).find("--- stopped by SIGSTOP ---") != std::string::npos) {
            // The children file lists pids separated by blanks and atol takes the first. An empty
            // file gives 0, and the loop tries again.
            const long pid = std::atol(whole_file(children).c_str());
            if (pid > 0) return static_cast<pid_t>(pid);
        }
        // This comes after the look at the trace, so a stop already written is seen before
        // strace's end is judged.
        if (char s = state_of(strace_pid); s == 'Z' || s == '\0') return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

}  // namespace e2e
