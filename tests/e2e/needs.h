// What a test needs of the host, declared as the first statement of its body:
//
//     TEST(FaultsBreak, BreakDuringAConversionStopsWith255)
//     {
//         DIROZEVI_NEEDS(strace, posix);
//
// The build reads these lines (dirozevi_test in tests/CMakeLists.txt): each need becomes a
// CTest label of the test, a need this build leaves out disables it, and an unknown need
// stops the configure step. So a test renamed or moved keeps its needs. Run by hand, the
// test skips, saying why, when a need is left out or its tool was not found.
//
// The needs: strace, fiu and faketime reach into the program's process with that tool;
// python3 reads its output; rlimit sets a limit on the child, address_space one on its
// address space; posix needs symbolic links, FIFOs, signals, file modes, a lock that a
// host process holds or /dev/full as the program itself meets them; posix_host needs them
// only around the program (a full device or a closed standard output, a FIFO where a file
// is wanted), which a program under wine meets as wine shows them; posix_names is about
// the POSIX host's own mapping of names (a drive prefix dropped, the case-blind index,
// absolute paths from "/", names as raw bytes), which a Windows host replaces by its own;
// bulk is a run of so many files, or so many programs started at once, that only a native
// program does it reliably in a test (under wine on a loaded machine, one of hundreds of
// parallel starts was seen to end with 1 and no output at all: wine's, not the program's);
// host_calls is the sweep of every host call under strace; host_faults the sweeps through
// the failing side of the seam, which run on every host (each also skips, saying so, when
// the programs are built without it); preload puts a shim of the tests' own
// (short_write_shim.cpp) into the program's process, which an emulator or wine keeps out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#define DIROZEVI_NEEDS(...)                                                                         \
    if (const std::string dirozevi_unmet = e2e::unmet_needs(#__VA_ARGS__); !dirozevi_unmet.empty()) \
    GTEST_SKIP() << dirozevi_unmet

namespace e2e {

// Why needs ("strace, posix") cannot be met in this build; empty when they can.
std::string unmet_needs(std::string_view needs);

}  // namespace e2e
