// q57's command, its options and its exit statuses, shared by its files.
#pragma once

#include <cstdint>
#include <vector>

// Exit status: 0 all is well, 1 the file is unsound or incomplete (or an entry's name
// cannot be a file name), 2 usage or I/O error.
inline constexpr int ExitSound = 0;
inline constexpr int ExitUnsound = 1;
inline constexpr int ExitTrouble = 2;

// Run: one of the commands of the table in q57.cpp, whose routine is run.
enum class Command : std::uint8_t { Run, Help, Version };

struct Options {
    Command command = Command::Help;
    int (*run)(const Options& o) = nullptr;  // Run: the command's routine
    bool json = false;
    bool force = false;
    bool strip_pad = false;
    std::vector<const char*> operands;
};

// The whole command: reads argv, does what it asks and returns the exit status. main.cpp
// calls it, and so does the command-line fuzzer, once for each input.
int q57_main(int argc, char** argv);
