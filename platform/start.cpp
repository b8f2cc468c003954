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

void platform_start(int argc, char** argv, std::span<const std::string_view> source_files)
{
    start_process(argc, argv, source_files);
    std::set_new_handler(heap_exhausted);
    init_command_line(argc, argv);
    // The environment: SOURCE_DATE_EPOCH, then the drive variables. A malformed value
    // writes "!!  NAME=value  why" and stops the program with exit code 2.
    start_clock();
    start_drive_map();
    start_dependency_file();
}
