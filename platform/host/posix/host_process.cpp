// The host seam on POSIX: standard handles, signals, the stack, process end, environment
// and clock.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_seam.h"

namespace {

// Lock-free, so the handler may store it.
std::atomic<int> BreakPending{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_break(int) { BreakPending.store(1, std::memory_order_relaxed); }

// The break handling the program found at start-up, given back at its end.
struct sigaction InheritedBreak {};

}  // namespace

HostHandle host_standard_input() { return STDIN_FILENO; }
HostHandle host_standard_output() { return STDOUT_FILENO; }
HostHandle host_standard_error() { return STDERR_FILENO; }

bool host_is_terminal(HostHandle handle) { return ::isatty(static_cast<int>(handle)) != 0; }

// A closed standard handle is held by /dev/null opened read-only: no file of the job can
// take its number and receive the console's text, and writing to it still fails (EBADF).
void host_hold_standard_handles()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int held = ::open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

void host_take_over_signals()
{
    // A break that the caller ignores (a shell's background job) stays ignored: such a job
    // is not the operator's to break off.
    sigaction(SIGINT, nullptr, &InheritedBreak);
    if (InheritedBreak.sa_handler != SIG_IGN) {
        struct sigaction sa {};
        sa.sa_handler = on_break;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns so the break is seen
        sigaction(SIGINT, &sa, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as EPIPE
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit shows as a short write
}

void host_ignore_size_limit() { std::signal(SIGXFSZ, SIG_IGN); }

namespace {

// ---- termination ----

// The names that SIGINT, SIGTERM or SIGHUP removes before the process ends. They change
// only while those signals are blocked, so the handler never meets half of one.
constexpr int TerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct DoomedName {
    int directory;
    char name[48];  // empty: the slot is free
};
DoomedName Doomed[HostDoomedNames];
std::size_t DoomedTop = 0;  // every slot from here on is free
sigset_t BeforeHold;

extern "C" void remove_doomed_and_end(int signal)
{
    for (std::size_t i = 0; i < DoomedTop; ++i)
        if (Doomed[i].name[0] != '\0') ::unlinkat(Doomed[i].directory, Doomed[i].name, 0);
    DoomedTop = 0;
    // The handler was reset on entry: raised again, the signal ends the process with its
    // usual status once the handler returns and the signal is no longer blocked.
    ::raise(signal);
}

void termination_set(sigset_t& set)
{
    sigemptyset(&set);
    for (int s : TerminationSignals) sigaddset(&set, s);
}

}  // namespace

void host_take_over_termination()
{
    struct sigaction sa {};
    sa.sa_handler = remove_doomed_and_end;
    sa.sa_flags = SA_RESETHAND;
    termination_set(sa.sa_mask);
    for (int s : TerminationSignals) {
        // A signal ignored at start-up (nohup, a shell's background job) stays ignored.
        struct sigaction inherited {};
        if (sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) sigaction(s, &sa, nullptr);
    }
}

void host_hold_termination()
{
    sigset_t held;
    termination_set(held);
    int saved = errno;
    ::sigprocmask(SIG_BLOCK, &held, &BeforeHold);
    errno = saved;
}

void host_release_termination()
{
    int saved = errno;
    ::sigprocmask(SIG_SETMASK, &BeforeHold, nullptr);
    errno = saved;
}

bool host_remove_on_termination(HostHandle directory, const char* name, std::size_t& slot)
{
    if (DoomedTop == HostDoomedNames || std::strlen(name) >= sizeof Doomed[0].name) return false;
    slot = DoomedTop;
    Doomed[slot].directory = static_cast<int>(directory);
    std::strcpy(Doomed[slot].name, name);
    ++DoomedTop;
    return true;
}

void host_keep_on_termination(std::size_t slot)
{
    if (slot >= DoomedTop) return;
    Doomed[slot].name[0] = '\0';
    while (DoomedTop > 0 && Doomed[DoomedTop - 1].name[0] == '\0') --DoomedTop;
}

const std::atomic<int>* host_break_flag() { return &BreakPending; }

void host_release_break() { sigaction(SIGINT, &InheritedBreak, nullptr); }

namespace {

// The top of the stack, where the host puts the argument and environment strings above all
// that the process pushes; the program's path and a null word follow, up to a page end.
std::uintptr_t stack_top(int argc, char** argv)
{
    std::uintptr_t top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const auto above = [&top](const char* s) {
        top = std::max(top, reinterpret_cast<std::uintptr_t>(s) + std::strlen(s) + 1);
    };
    for (int i = 0; i < argc; ++i) above(argv[i]);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) above(*e);
    top += (argc > 0 ? std::strlen(argv[0]) + 1 : 0) + sizeof(void*);
    long page = ::sysconf(_SC_PAGESIZE);
    auto p = static_cast<std::uintptr_t>(page > 0 ? page : 4096);
    return (top + p - 1) / p * p;
}

}  // namespace

bool host_stack_extent(int argc, char** argv, std::uintptr_t& top, std::uintptr_t& limit)
{
    struct rlimit l {};
    if (getrlimit(RLIMIT_STACK, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return false;
    top = stack_top(argc, argv);
    limit = static_cast<std::uintptr_t>(l.rlim_cur);
    return true;
}

void host_exit(int status) { ::_exit(status); }

unsigned long host_process_id() { return static_cast<unsigned long>(::getpid()); }

std::string_view host_environment_value(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

std::time_t host_now() { return std::time(nullptr); }

bool host_local_time(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

bool host_utc_time(std::time_t t, std::tm& out) { return gmtime_r(&t, &out) != nullptr; }

bool host_local_moment(const std::tm& local, std::time_t& moment)
{
    std::tm t = local;
    t.tm_wday = -1;  // set by a conversion that succeeds; -1 is also a valid moment
    moment = std::mktime(&t);
    return t.tm_wday >= 0;
}
