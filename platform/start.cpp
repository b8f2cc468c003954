// Start-up of the platform: the one routine that starts each of its parts in turn.
//
// It stands above the rest of the platform. The process, the heap, the command line, the
// clock and the drive map know nothing of it, so starting them ties none of them to another.
#include <new>

#include "clock.h"
#include "command_line.h"
#include "dependency_file.h"
#include "drive_map.h"
#include "heap.h"
#include "process.h"

namespace {

bool EnvironmentRead = false;

// A lone "--version" or "--help" (in any case), which packaging checks run under any
// environment: it is answered before the environment is read, unless a file of that name
// makes it a job after all (start_environment then).
bool lone_request()
{
    if (param_count() != 1) return false;
    std::string_view p = param_str(1);
    for (std::string_view request : {std::string_view("--version"), std::string_view("--help")}) {
        if (p.size() != request.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < p.size(); ++i)
            same = same && (p[i] >= 'A' && p[i] <= 'Z' ? static_cast<char>(p[i] - 'A' + 'a') : p[i]) == request[i];
        if (same) return true;
    }
    return false;
}

}  // namespace

void platform_start(int argc, char** argv, std::span<const std::string_view> source_files)
{
    start_process(argc, argv, source_files);
    std::set_new_handler(heap_exhausted);
    init_command_line(argc, argv);
    if (!lone_request()) start_environment();
}

void start_environment()
{
    if (EnvironmentRead) return;
    EnvironmentRead = true;
    // SOURCE_DATE_EPOCH, the drive variables, then DIROZEVI_DEPFILE. A malformed value writes
    // "!!  NAME=value  why" and stops the program with exit code 2.
    start_clock();
    start_drive_map();
    start_dependency_file();
}
