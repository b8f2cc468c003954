// The dependency file of a complete job: written after the destination is closed and
// before the end-of-job lines, which a job whose dependency file failed does not reach.
#include "job_dependencies.h"

#include <string>

#include "entry_conversion.h"
#include "platform/dependency_file.h"
#include "support_unit/open_files.h"

namespace {

// A name as a message shows it: on one line.
std::string shown(std::string_view name)
{
    std::string s(name);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return s;
}

}  // namespace

void finish_dependency_file()
{
    if (!dependency_file_wanted()) return;
    DependencyOutcome o = write_dependency_file(DestinationFile.status.identity);
    switch (o.refusal) {
    case DependencyRefusal::None: return;
    case DependencyRefusal::InputFile:
        fatal_stop(5, concat("*** Dependency file is an input file: ", shown(o.name)).view());
    case DependencyRefusal::Destination:
        fatal_stop(5, concat("*** Dependency file is the destination: ", shown(o.name)).view());
    case DependencyRefusal::UnfitName:
        fatal_stop(3, concat("*** Name unfit for a dependency file: ", shown(o.name)).view());
    case DependencyRefusal::HostFailure: {
        // The report of any file that cannot be written, naming this one.
        BlockFile depfile;
        assign_file(depfile, shown(o.name));
        set_io_result(o.code);
        check_io(depfile);
    }
    }
}
