// Process start and end: exit chain, runtime errors, operator break, stack check.
#include "process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include "console.h"
#include "io_result.h"

std::int16_t ExitStatus = 0;
ErrorPlace ErrorLocation;
ExitHandler NextExitHandler = nullptr;

namespace {

volatile std::sig_atomic_t BreakPending = 0;
bool Exiting = false;            // the exit sequence has begun: a break no longer stops
std::uintptr_t StackBase = 0;
std::uintptr_t StackBudget = 256 * 1024;  // never more than this, whatever the limit allows
// What the deepest work below a stack check may take: opening and reading a parameter file
// (a directory read on the way), classifying a token, or the runtime-error report, with
// the host binding a library call on its first use (it saves the processor state on the
// stack, about 6 KB in all on x86-64) and room left for a signal to be delivered.
// Instrumented builds take far more per call.
#if defined(__SANITIZE_ADDRESS__)
#define DIROZEVI_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DIROZEVI_ADDRESS_CHECKS 1
#endif
#endif
#ifdef DIROZEVI_ADDRESS_CHECKS
constexpr std::uintptr_t StackReserve = 64 * 1024;
#else
constexpr std::uintptr_t StackReserve = 10 * 1024;
#endif

// The program's source files, as its main handed them to platform_start.
std::span<const std::string_view> SourceFiles;

void on_break(int) { BreakPending = 1; }

// The break handling the program found at start-up, given back at its end.
struct sigaction InheritedBreak {};

void install_signals()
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

// Writes the platform's last-resort line straight to the standard output handle.
void write_last_resort_line()
{
    char line[40] = "Runtime error ";
    std::size_t n = std::strlen(line);
    unsigned code = static_cast<unsigned>(ExitStatus) & 0xFFu;
    line[n++] = static_cast<char>('0' + code / 100);
    line[n++] = static_cast<char>('0' + code / 10 % 10);
    line[n++] = static_cast<char>('0' + code % 10);
    std::memcpy(line + n, " at ", 4);
    n += 4;
    const char* hex = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) line[n++] = hex[(ErrorLocation.segment >> shift) & 15];
    line[n++] = ':';
    for (int shift = 12; shift >= 0; shift -= 4) line[n++] = hex[(ErrorLocation.offset >> shift) & 15];
    std::memcpy(line + n, ".\r\n", 3);
    n += 3;
    [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, line, n);
}

[[noreturn]] void exit_sequence()
{
    Exiting = true;
    while (NextExitHandler != nullptr) {
        ExitHandler handler = NextExitHandler;
        NextExitHandler = nullptr;
        take_io_result();
        handler();
    }
    take_io_result();
    console_close();
    // Output that could not be written at the end must not pass for a complete job.
    IoResultCode lost = take_io_result();
    if (lost != 0 && ExitStatus == 0) ExitStatus = static_cast<std::int16_t>(lost);
    sigaction(SIGINT, &InheritedBreak, nullptr);
    if (ErrorLocation.set) write_last_resort_line();
    ::_exit(static_cast<int>(static_cast<unsigned>(ExitStatus) & 0xFFu));
}

// A closed standard handle is held by /dev/null opened read-only: no file of the job can
// take its number and receive the console's text, and writing to it still fails (EBADF).
void hold_standard_handles()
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

// The budget that the stack limit in force leaves: what start-up has used so far (the
// strings, the host's random gap below them, the frames before this one) counts against
// it, and so does the reserve that the deepest work below a check may take.
void measure_stack_budget(int argc, char** argv)
{
    StackBase = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    struct rlimit limit {};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    std::uintptr_t used = stack_top(argc, argv) - StackBase + StackReserve;
    std::uintptr_t allowed = limit.rlim_cur > used ? static_cast<std::uintptr_t>(limit.rlim_cur - used) : 0;
    StackBudget = std::min(StackBudget, allowed);
}

// The location that a statement at `where` reports: file number and line.
ErrorPlace location_of(std::source_location where)
{
    std::string_view file(where.file_name());
    ErrorPlace place;
    place.set = true;
    for (std::size_t i = 0; i < SourceFiles.size(); ++i) {
        std::string_view known = SourceFiles[i];
        if (file.size() >= known.size() && file.substr(file.size() - known.size()) == known) {
            place.segment = static_cast<std::uint16_t>(i + 1);
            break;
        }
    }
    place.offset = static_cast<std::uint16_t>(where.line());
    return place;
}

}  // namespace

void start_process(int argc, char** argv, std::span<const std::string_view> source_files)
{
    SourceFiles = source_files;
    hold_standard_handles();
    measure_stack_budget(argc, argv);
    install_signals();
}

void stop_program(int code)
{
    ExitStatus = static_cast<std::int16_t>(code);
    ErrorLocation = ErrorPlace{};
    exit_sequence();
}

void raise_runtime_error(int code, std::source_location where)
{
    ExitStatus = static_cast<std::int16_t>(code);
    ErrorLocation = location_of(where);
    exit_sequence();
}

void check_break()
{
    if (BreakPending != 0 && !Exiting) stop_program(255);
}

void stack_check(std::source_location where)
{
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (StackBase > here && StackBase - here > StackBudget) raise_runtime_error(202, where);
}
