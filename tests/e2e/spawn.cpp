// Starting a child: its environment, resource limits, standard streams and user, and the
// run that ties starting, pumping and reaping together.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "e2e/harness_child.h"

namespace e2e {
namespace {

// Splits a CMake list ("a;b;c"); empty words are dropped.
std::vector<std::string> list_words(std::string_view list)
{
    std::vector<std::string> words;
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t end = list.find(';', at);
        if (end == std::string_view::npos) end = list.size();
        if (end > at) words.emplace_back(list.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// Programs of this build run through the launcher; the host's own (sh, strace, python3) as
// they are.
bool built_here(std::string_view program)
{
    const std::string_view tree = DIROZEVI_BUILD_DIR "/";
    const std::string_view fault_tree = DIROZEVI_FAULT_BUILD_DIR "/";
    return program.starts_with(tree) || (fault_tree.size() > 1 && program.starts_with(fault_tree));
}

// Variables by name, in the order first set; a later set replaces the value.
using Variables = std::vector<std::pair<std::string, std::string>>;

void set_variable(Variables& vars, std::string_view key, std::string_view value)
{
    for (auto& [k, v] : vars)
        if (k == key) {
            v = value;
            return;
        }
    vars.emplace_back(key, value);
}

const std::string* variable(const Variables& vars, std::string_view key)
{
    for (const auto& [k, v] : vars)
        if (k == key) return &v;
    return nullptr;
}

std::vector<std::string> child_environment(const Run& how)
{
    Variables env;
    set_variable(env, "PATH", "/usr/bin:/bin");
    set_variable(env, "TZ", "UTC");
    // Lets a sanitized build be tuned from the outside as usual, and a launcher (wine) find
    // its prefix and keep quiet.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "WINEPREFIX", "WINEDEBUG"})
        if (const char* value = std::getenv(name)) set_variable(env, name, value);
    if (!how.faketime.empty()) {
        set_variable(env, "LD_PRELOAD", DIROZEVI_FAKETIME_LIBRARY);
        set_variable(env, "FAKETIME", how.faketime);
        set_variable(env, "NO_FAKE_STAT", "1");
    }
    for (const auto& [k, v] : how.env) set_variable(env, k, v);
    if (!how.faketime.empty()) {
        // The preloaded library precedes the sanitizer runtime, which ASan
        // would otherwise refuse to start with.
        const std::string* old = variable(env, "ASAN_OPTIONS");
        set_variable(env, "ASAN_OPTIONS",
                     (old && !old->empty() ? *old + ":" : std::string()) + "verify_asan_link_order=0");
    }
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    return entries;
}

std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

struct Limit {
    int resource;
    rlimit value;
};

std::vector<Limit> child_limits(const Run& how)
{
    std::vector<Limit> out;
    const auto add = [&](int resource, const std::optional<rlim_t>& soft) {
        if (!soft) return;
        rlimit current{};
        ::getrlimit(resource, &current);
        const rlim_t hard = current.rlim_max == RLIM_INFINITY ? RLIM_INFINITY : std::max(current.rlim_max, *soft);
        out.push_back({resource, rlimit{*soft, hard}});
    };
    add(RLIMIT_FSIZE, how.fsize);
    add(RLIMIT_NOFILE, how.nofile);
    add(RLIMIT_AS, how.as);
    add(RLIMIT_STACK, how.stack);
    return out;
}

// What the child reports through the start pipe when it cannot run its program.
struct StartFailure {
    int stage;
    int error;
};
enum StartStage { Chdir, Setrlimit, Execve, Setuid };
constexpr const char* stage_names[] = {"chdir", "setrlimit", "execve", "setuid"};

// What the child takes as its standard streams: -1 closes that number.
struct ChildFds {
    int in = -1;
    int out = -1;
    int err = -1;
    bool tty = false;
    int report = -1;
    bool stall = false;  // stop short of exec for ever, as a start the emulator lost
};

// Between fork and exec only async-signal-safe calls are allowed, since
// other threads of the test process may hold locks. With a program descriptor the child
// runs as nobody and starts the program from it, or keeps it open for a launcher, whose
// argv names it as /proc/self/fd/N.
[[noreturn]] void child_main(const ChildFds& fds, const char* cwd, const std::vector<Limit>& limits, int program_fd,
                             bool launched, char* const* argv, char* const* envp)
{
    const auto fail = [&](StartStage stage) {
        const StartFailure f{stage, errno};
        [[maybe_unused]] const ssize_t n = ::write(fds.report, &f, sizeof f);
        ::_exit(127);
    };
    // Own session: a timeout can kill the whole group, and a pty slave can
    // become the controlling terminal.
    ::setsid();
    if (fds.tty) ::ioctl(fds.out, TIOCSCTTY, 0);
    if (fds.in >= 0) ::dup2(fds.in, 0);
    else ::close(0);
    if (fds.out >= 0) ::dup2(fds.out, 1);
    else ::close(1);
    ::dup2(fds.err, 2);
    // Descriptors leaked by the test process without CLOEXEC stay out of the child.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    while (fds.stall) ::pause();
    if (::chdir(cwd) != 0) fail(Chdir);
    for (const Limit& l : limits)
        if (::setrlimit(l.resource, &l.value) != 0) fail(Setrlimit);
    const bool drop_root = program_fd >= 0;
    if (drop_root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) fail(Setuid);
    if (drop_root && !launched) ::fexecve(program_fd, argv, envp);
    else {
        if (drop_root) ::fcntl(program_fd, F_SETFD, 0);
        ::execve(argv[0], argv, envp);
    }
    fail(Execve);
    ::_exit(127);
}

// A pseudo-terminal in raw mode: its master end is read like a pipe, its slave is the
// child's stdout.
bool open_terminal(UniqueFd& master, UniqueFd& slave)
{
    master.reset(above_stdio(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)));
    const char* name = master.valid() && ::grantpt(master.get()) == 0 && ::unlockpt(master.get()) == 0
                           ? ::ptsname(master.get())
                           : nullptr;
    if (name) slave.reset(above_stdio(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)));
    termios raw{};
    if (!slave.valid() || ::tcgetattr(slave.get(), &raw) != 0) return false;
    // No newline translation: tests see exactly the bytes written.
    ::cfmakeraw(&raw);
    ::tcsetattr(slave.get(), TCSANOW, &raw);
    return true;
}

bool open_stdout(const Run& how, ChildStreams& s)
{
    switch (how.out) {
    case Run::Out::Capture:
        if (how.stdout_is_tty) {
            s.out_is_tty = true;
            if (open_terminal(s.out_read, s.out_write)) return true;
            ADD_FAILURE() << "pseudo-terminal: " << error_text(errno);
            return false;
        }
        break;
    case Run::Out::DevFull:
        s.out_write.reset(above_stdio(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
        if (s.out_write.valid()) return true;
        ADD_FAILURE() << "/dev/full: " << error_text(errno);
        return false;
    case Run::Out::Closed: return true;
    case Run::Out::BrokenPipe: break;
    }
    if (!make_pipe(s.out_read, s.out_write)) {
        ADD_FAILURE() << "pipe: " << error_text(errno);
        return false;
    }
    if (how.out == Run::Out::BrokenPipe) s.out_read.reset();
    return true;
}

// The program for a child that runs as nobody, opened here by root: nobody may have no way
// to the build tree (a checkout in root's home, mode 700), and a copy elsewhere may lie on
// a file system that runs no program (/tmp mounted noexec). The child starts it from the
// descriptor, and works in the test directory, which is opened to it. -1 after ADD_FAILURE.
int open_for_nobody(const std::string& program, const TempDir& dir)
{
    const int fd = above_stdio(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd < 0) ADD_FAILURE() << "open " << program << ": " << error_text(errno);
    ::chmod(dir.path().c_str(), 0777);
    return fd;
}

void remove_faketime_files(pid_t pid)
{
    const std::string id = std::to_string(pid);
    ::unlink(("/dev/shm/faketime_shm_" + id).c_str());
    ::unlink(("/dev/shm/sem.faketime_sem_" + id).c_str());
}

void reap(pid_t pid, Result& result)
{
    int status = 0;
    pid_t waited;
    do waited = ::waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != pid) return;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

bool open_streams(const Run& how, ChildStreams& s)
{
    if (how.stdout_is_tty && how.out != Run::Out::Capture) {
        ADD_FAILURE() << "stdout_is_tty needs Out::Capture";
        return false;
    }
    if ((!how.stdin_closed && !make_pipe(s.in_read, s.in_write)) || !make_pipe(s.err_read, s.err_write)) {
        ADD_FAILURE() << "pipe: " << error_text(errno);
        return false;
    }
    return open_stdout(how, s);
}

namespace {

// qemu-user now and then leaves the child of a fork by a process of several threads (a
// sweep's workers) stuck in the emulator before exec, for ever. Such a child has run
// nothing of the program: it is killed and the start made again, with twice the wait each
// time. The child is held stopped while it is judged, so one that reached exec meanwhile
// goes on; a start slow only for a busy machine costs no more than one more start.
constexpr int StartAttempts = 5;

// Held from the start pipe's making to the parent's closing of its write end, so that no
// other thread's child inherits that end: its end of file then tells of this child alone.
std::mutex StartLock;

// The start pipe's word: true when it came (end of file, a failure, or an error of the
// read) within seconds, false when the wait ran out first.
bool await_start(int report, int seconds, StartFailure& failure, ssize_t& got)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    pollfd p{report, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, milliseconds_left(deadline));
        if (ready == 0) return false;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            got = -1;
            return true;
        }
        do got = ::read(report, &failure, sizeof failure);
        while (got < 0 && errno == EINTR);
        return true;
    }
}

// Whether the child, held stopped, is still short of exec: its start pipe has neither
// ended nor spoken. One past it, or ended by itself, goes on.
bool stuck_before_exec(pid_t pid, int report)
{
    ::kill(pid, SIGSTOP);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    pollfd p{report, POLLIN, 0};
    if (info.si_code == CLD_STOPPED && ::poll(&p, 1, 0) == 0) return true;
    ::kill(pid, SIGCONT);
    return false;
}

}  // namespace

pid_t start_child(const Run& how, const std::string& cwd, int program_fd, ChildStreams& s, bool& started)
{
    started = false;
    std::vector<std::string> argv_strings;
    if (built_here(how.program)) argv_strings = launcher();
    const bool launched = !argv_strings.empty();
    argv_strings.push_back(program_fd >= 0 && launched ? "/proc/self/fd/" + std::to_string(program_fd) : how.program);
    argv_strings.insert(argv_strings.end(), how.args.begin(), how.args.end());
    std::vector<std::string> env_strings = child_environment(how);
    const std::vector<char*> argv = c_strings(argv_strings);
    const std::vector<char*> envp = c_strings(env_strings);
    const std::vector<Limit> limits = child_limits(how);

    for (int attempt = 1, wait = how.start_wait_seconds;; ++attempt, wait *= 2) {
        UniqueFd report_read, report_write;
        pid_t pid;
        {
            std::lock_guard hold(StartLock);
            if (!make_pipe(report_read, report_write)) {
                ADD_FAILURE() << "pipe: " << error_text(errno);
                return -1;
            }
            const ChildFds fds{s.in_read.get(), s.out_write.get(),  s.err_write.get(),
                               s.out_is_tty,    report_write.get(), how.stall_first_start && attempt == 1};
            pid = ::fork();
            if (pid == 0) child_main(fds, cwd.c_str(), limits, program_fd, launched, argv.data(), envp.data());
            report_write.reset();
        }
        if (pid < 0) {
            ADD_FAILURE() << "fork: " << error_text(errno);
            return -1;
        }
        // The start pipe closes on exec: nothing read means the program runs.
        StartFailure failure{};
        ssize_t got = 0;
        const bool answered = await_start(report_read.get(), wait, failure, got);
        if (!answered && stuck_before_exec(pid, report_read.get())) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (attempt == StartAttempts) {
                ADD_FAILURE() << "cannot start " << how.program << ": no start of " << attempt << " reached exec";
                return -1;
            }
            std::fprintf(stderr, "[ again    ] the start of %s did not reach exec within %d s\n", how.program.c_str(),
                         wait);
            continue;
        }
        if (!answered) await_start(report_read.get(), wait, failure, got);  // it has spoken by now, or ended
        s.in_read.reset();
        s.out_write.reset();
        s.err_write.reset();
        if (got == static_cast<ssize_t>(sizeof failure))
            ADD_FAILURE() << "cannot start " << how.program << ": " << stage_names[failure.stage] << ": "
                          << error_text(failure.error);
        started = got == 0;
        return pid;
    }
}

namespace {

Result run_once(const TempDir& dir, const Run& how)
{
    Result result;
    ChildStreams streams;
    if (!open_streams(how, streams)) return result;
    UniqueFd program;
    if (how.unprivileged && ::geteuid() == 0) {
        program.reset(open_for_nobody(how.program, dir));
        if (!program.valid()) return result;
    }

    const std::string cwd = how.workdir.empty() ? dir.path() : dir.file(how.workdir);
    bool started = false;
    const pid_t pid = start_child(how, cwd, program.get(), streams, started);
    if (pid < 0) return result;

    // The child is reaped only after the watcher has returned, so its pid stays its own.
    std::thread watcher;
    if (how.while_running && started) watcher = std::thread(how.while_running, pid);
    // The limit only stops a run that would never end: a program started through an
    // emulator or wine on a loaded machine may take many times its native time.
    Run limited = how;
    if (built_here(how.program) && !launcher().empty() && how.timeout_seconds > 0) limited.timeout_seconds *= 5;
    pump_streams(limited, pid, streams, result);
    if (watcher.joinable()) watcher.join();
    // Done before reaping, while the pid cannot belong to anyone else.
    if (!how.faketime.empty()) remove_faketime_files(pid);
    reap(pid, result);
    return result;
}

// Wine's server now and then ends a program it has only just started, before the program
// has written a byte: exit status 1, or SIGQUIT or SIGKILL. No program of this build ends
// so silently when it has run, so such a run is made again (twice at most, and said).
bool lost_under_wine(const Run& how, const Result& res)
{
    static const bool wine = !launcher().empty() && launcher().front().ends_with("wine");
    return wine && built_here(how.program) && !how.while_running && how.out == Run::Out::Capture && res.out.empty() &&
           res.err.empty() && (res.exit_code == 1 || res.signal == SIGQUIT || res.signal == SIGKILL);
}

}  // namespace

Result run(const TempDir& dir, const Run& how)
{
    Result result = run_once(dir, how);
    for (int again = 0; again < 2 && lost_under_wine(how, result); ++again) {
        std::fprintf(stderr, "[ again    ] wine lost the start of %s (exit %d, signal %d, nothing written)\n",
                     how.program.c_str(), result.exit_code, result.signal);
        result = run_once(dir, how);
    }
    return result;
}

const std::vector<std::string>& launcher()
{
    static const std::vector<std::string> words = list_words(DIROZEVI_LAUNCHER);
    return words;
}

std::vector<std::string> sh_args(const std::string& script, const std::string& program)
{
    std::vector<std::string> args{"-c", script};
    if (built_here(program)) args.insert(args.end(), launcher().begin(), launcher().end());
    args.push_back(program);
    return args;
}

bool have_faketime() { return *DIROZEVI_FAKETIME_LIBRARY && ::access(DIROZEVI_FAKETIME_LIBRARY, R_OK) == 0; }

std::string strace_program() { return DIROZEVI_STRACE; }

std::string fiu_preload(std::string_view which)
{
    const std::string dir = DIROZEVI_FIU_DIR;
    return dir.empty() ? dir : dir + "/fiu_" + std::string(which) + "_preload.so";
}

std::string python3_program() { return DIROZEVI_PYTHON3; }

bool sanitized() { return DIROZEVI_SANITIZED != 0; }

bool reading_standard_input(pid_t pid)
{
    const std::string syscall_file = "/proc/" + std::to_string(pid) + "/syscall";
#ifdef DIROZEVI_HOST_READ_CALL
    const std::string reading = std::to_string(DIROZEVI_HOST_READ_CALL) + " 0x0 ";
#else
    const std::string reading = std::to_string(SYS_read) + " 0x0 ";
#endif
    for (int tries = 0; tries < 100'000; ++tries) {
        std::ifstream in(syscall_file);
        std::string line;
        if (std::getline(in, line) && line.starts_with(reading)) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

}  // namespace e2e
