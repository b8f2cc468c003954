// Entry check and help.
#include "entry_check.h"

#include "entry_conversion.h"
#include "platform/block_file.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/io_result.h"
#include "platform/split_path.h"
#include "support_unit/open_files.h"
#include "support_unit/parameter_files.h"

namespace {

constexpr std::string_view HelpLines[] = {
    "Help information for DOVUZIDOROV:",
    "The program converts file(s) into VQ8620 format, which can be loaded as DATA",
    " in VQ8620, i.e. VQ8620 descriptor segment is inserted.",
    "",
    "Call syntax:",
    "DIROZEVI <parameter> ... <parameter>",
    "     <parameter> :       =<filepath>             name of destination file",
    "                         PARAMIN-<filepath>      name of file with parameters",
    "                         SOURCEPATH-<dirpath>    directory path",
    "                         VERSION-<rel>-<rev>     version number ",
    "                         <filepath>              name of source file",
    "",
};

void show_help()
{
    for (std::string_view line : HelpLines) {
        write_text(line);
        write_line_end();
        guard();
    }
    fatal_stop(1, "! Specify parameters");
}

void complete_destination(Name& destination)
{
    if (!destination.empty()) {
        PathParts parts = split_path(destination.view());
        if (parts.extension.empty()) {
            Name completed(parts.directory.view());
            completed.append(parts.name.view());
            completed.append(".Q57");
            destination = completed;
        }
        return;
    }
    Name first = list_get(1);
    if (position("version-", first.view()) != 0) first = list_get(2);
    destination.assign(split_path(first.view()).name.view());
    destination.append(".Q57");
}

}  // namespace

EntryIndex check_entries(Name& destination)
{
    if (param_count() == 0) show_help();
    complete_destination(destination);

    // The destination is emptied when it is made: it must not be one of the job's inputs.
    FileIdentity target = identity_of_name(destination.view());
    bool target_is_input = target.regular && was_parameter_file(target);

    for (EntryIndex i = 1; i <= ParameterList.count; ++i) {
        Name entry = list_get(i);
        if (entry.view().starts_with("version-")) continue;
        Name resolved = resolve_source_name(entry);
        // An entry holding "version-" further on is not checked here, yet it is converted.
        if (position("version-", entry.view()) == 0 && !file_exists(resolved))
            fatal_stop(2, concat("*** File does not exist: ", resolved.view()).view());
        if (target.regular && !target_is_input) target_is_input = same_file(target, identity_of_name(resolved.view()));
    }
    if (target_is_input) fatal_stop(5, concat("*** Destination is an input file: ", destination.view()).view());
    return ParameterList.count;
}
