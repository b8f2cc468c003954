// Process start and end: exit chain, runtime errors, operator break, stack check.
#include "process.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "console.h"
#include "host/host_seam.h"
#include "io_result.h"

std::int16_t ExitStatus = 0;
ErrorPlace ErrorLocation;
ExitHandler NextExitHandler = nullptr;
bool Exiting = false;

namespace {

const std::atomic<int> NoBreak{0};  // before the takeover no break is seen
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
    host_write_once(host_standard_output(), line, n);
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
    host_release_break();
    if (ErrorLocation.set) write_last_resort_line();
    host_exit(static_cast<int>(static_cast<unsigned>(ExitStatus) & 0xFFu));
}

// The budget that the stack limit in force leaves: what start-up has used so far (the
// strings, the host's random gap below them, the frames before this one) counts against
// it, and so does the reserve that the deepest work below a check may take.
void measure_stack_budget(int argc, char** argv)
{
    StackBase = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    std::uintptr_t top = 0, limit = 0;
    if (!host_stack_extent(argc, argv, top, limit)) return;
    std::uintptr_t used = top - StackBase + StackReserve;
    std::uintptr_t allowed = limit > used ? limit - used : 0;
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

const std::atomic<int>* BreakFlag = &NoBreak;

void start_process(int argc, char** argv, std::span<const std::string_view> source_files)
{
    SourceFiles = source_files;
    host_hold_standard_handles();
    measure_stack_budget(argc, argv);
    host_check_on_interrupt(check_break);
    host_take_over_signals();
    BreakFlag = host_break_flag();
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

void stack_check(std::source_location where)
{
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (StackBase > here && StackBase - here > StackBudget) raise_runtime_error(202, where);
}
