// Job driver: banner, entry check, destination, every entry, end block, end of job.
#include "job_driver.h"

#include "entry_check.h"
#include "entry_conversion.h"
#include "job_dependencies.h"
#include "platform/console.h"
#include "platform/host_names.h"
#include "platform/process.h"
#include "support_unit/open_files.h"

// Runs the job as one straight sequence that ends in stop_program, not in a return. The entry
// check completes the destination name in place, so it must precede the open that creates the
// file. Entries are then converted in list order through shared state, so a version entry affects
// only the sources after it.
EntryIndex EntryCount = 0;

namespace {

constexpr std::string_view ReleaseText = "DOVUzidorov  rel.  1.7,    19";
constexpr std::string_view ReleaseDate = "92/10/09";

void empty_line()
{
    write_line_end();
    guard();
}

}  // namespace

void run_job()
{
    // A version line alone, as packaging and scripts read it.
    if (asked_for("--version")) {
        write_text("dirozevi " DIROZEVI_VERSION);
        write_line_end();
        guard();
        stop_program(0);
    }
    // Every real job reads the environment before its banner; --help answers without it.
    if (!asked_for("--help")) start_environment();
    write_text("       ");
    write_text(ReleaseText);
    write_text(ReleaseDate.substr(0, 2));
    write_text(".");
    write_text(ReleaseDate.substr(3, 2));
    write_text(".");
    write_text(ReleaseDate.substr(6, 2));
    write_line_end();
    guard();
    empty_line();

    EntryCount = check_entries(DestinationName, DestinationNameUncut);
    init_descriptor(Descriptor);
    open_registered(DestinationFile, DestinationName, true);
    for (EntryIndex i = 1; i <= EntryCount; ++i) {
        if (const ParameterEntry* next = list_entry_ahead(i + 1)) prefetch_found(entry_seen_where(*next));
        convert_entry(list_get(i), i);
    }

    std::uint16_t n = 0;
    write_block(DestinationFile, layout::EndBlock, layout::DescriptorLength, n);
    guard();
    if (n != layout::DescriptorLength) fatal_stop(101, "*** Disk full.");
    close_registered(DestinationFile);
    finish_dependency_file();

    empty_line();
    write_text("--   end of job.");
    write_line_end();
    guard();
    empty_line();
    stop_program(0);
}
