// dirozevi: packs source files into one VQ8620 loadable destination file.
#include <string_view>

#include "job_driver.h"
#include "platform/process.h"
#include "support_unit/parameter_list.h"

namespace {

// The program's source files in a fixed order: a runtime error's location names the file
// that raised it by its number here, so the same build always names the same statement
// the same way. A file is added at the end, never in between.
// clang-format off
constexpr std::string_view SourceFiles[] = {
    "converter/main.cpp",            "converter/job_driver.cpp",
    "converter/entry_check.cpp",     "converter/entry_conversion.cpp",
    "support_unit/parameter_list.cpp", "support_unit/parameter_files.cpp",
    "support_unit/open_files.cpp",   "support_unit/descriptor.cpp",
    "support_unit/runtime_report.cpp", "platform/heap.cpp",
};
// clang-format on

}  // namespace

int main(int argc, char** argv)
{
    platform_start(argc, argv, SourceFiles);
    collect_parameters();
    run_job();
}
