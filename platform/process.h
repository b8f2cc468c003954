// Process start and end: the exit chain, stop_program, runtime errors, operator break.
//
// Every end of the process goes through one exit sequence: the exit chain runs (most
// recently linked handler first), standard input and output are closed, the last-resort
// "Runtime error " line is written when a location is still set, and the process ends with
// _exit and the low 8 bits of ExitStatus. No static destructor runs at a stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

using ExitHandler = void (*)();

struct ErrorPlace {
    bool set = false;
    std::uint16_t segment = 0;  // number of the raising source file
    std::uint16_t offset = 0;   // line of the raising statement
};

extern std::int16_t ExitStatus;
extern ErrorPlace ErrorLocation;
extern ExitHandler NextExitHandler;

// Opens standard input and output, takes over operator break and host signals, makes a
// failed allocation runtime error 203, records the command line, the stack base and the
// program's source files, and reads the environment (a malformed value stops the program
// with exit code 2). Called first thing in main. Defined in start.cpp, which starts the
// process, the heap, the command line, the clock and the drive map in turn, so that none
// of those five depends on another through the start-up.
//
// source_files names the program's own source files in a fixed order, as paths that end
// the names the compiler gives them ("converter/main.cpp"): an error location's segment
// is the number of the raising file there, 1 for the first, 0 for a file not named. The
// program keeps the table for the whole process.
void platform_start(int argc, char** argv, std::span<const std::string_view> source_files = {});
// Reads the environment where platform_start left it for later: a lone "--version" or
// "--help" is answered without it, and the job that turns out not to be such a request
// calls this before anything else. Once only; later calls do nothing.
void start_environment();

// Platform-internal, for platform_start alone: the process's own part of the start-up
// (standard handles, stack base and budget, the signals it takes over, the break check of
// interrupted host calls and the table of source files).
void start_process(int argc, char** argv, std::span<const std::string_view> source_files);

// ExitStatus := code, ErrorLocation := empty, then the exit sequence. Never returns.
[[noreturn]] void stop_program(int code);

// ExitStatus := code, ErrorLocation := the raising statement, then the exit sequence.
// Raised inside an exit handler it abandons that handler. Never returns.
[[noreturn]] void raise_runtime_error(int code, std::source_location where = std::source_location::current());

extern bool Exiting;                       // the exit sequence has begun: a break no longer stops
extern const std::atomic<int>* BreakFlag;  // the host's break flag once taken over

// Ends the process like stop_program(255) when an operator break has arrived.
inline void check_break()
{
    if (BreakFlag->load(std::memory_order_relaxed) != 0 && !Exiting) stop_program(255);
}

// Raises runtime error 202 when the stack used since start-up exceeds the budget that the
// stack limit in force left at start-up (never more than a fixed 256 KB).
void stack_check(std::source_location where = std::source_location::current());
