// Entry check and help.
#include "entry_check.h"

#include <string>

#include "entry_conversion.h"
#include "platform/block_file.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/host_names.h"
#include "platform/process.h"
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

void show_help_lines()
{
    for (std::string_view line : HelpLines) {
        write_text(line);
        write_line_end();
        guard();
    }
}

// What a name stands for once completed with an extension when it has none, as the program
// holds it: its directory part keeps 67 characters, the whole 79.
Name completed_name(std::string_view text, std::string_view extension)
{
    PathParts parts = split_path(text);
    if (!parts.extension.empty()) return Name(text);
    Name completed(parts.directory.view());
    completed.append(parts.name.view());
    completed.append(extension);
    return completed;
}

// Whether held is text completed the same way without those limits, told without making
// that text (it is asked of every entry). The base name still keeps 8 characters: that is
// the old system's own rule for names, not a limit of the program.
bool is_completed_whole(std::string_view held, std::string_view text, std::string_view extension)
{
    PathSpans spans = split_path_spans(text);
    if (!spans.extension.empty()) return held == text;
    std::size_t dir = spans.directory.size();
    std::string_view name = spans.name.substr(0, static_cast<std::size_t>(decltype(PathParts::name)::Capacity));
    return held.size() == dir + name.size() + extension.size() && held.substr(0, dir) == spans.directory &&
           held.substr(dir, name.size()) == name && held.substr(dir + name.size()) == extension;
}

// Without a destination parameter the destination is named after the first entry, or the
// second when the first holds "version-": its name part and ".Q57".
std::string_view naming_entry(std::string_view first, std::string_view second)
{
    return mentions_version(first) ? second : first;
}

std::string derived_name(std::string_view entry) { return std::string(split_path(entry).name.view()) + ".Q57"; }

void complete_destination(Name& destination)
{
    if (!destination.empty()) destination = completed_name(destination.view(), ".Q57");
    else destination.assign(derived_name(naming_entry(list_get(1).view(), list_get(2).view())));
}

// A name that a length limit made stand for another file is refused before anything is made:
// the cut name could be a file of the user's.
[[noreturn]] void refuse_cut(std::string_view written) { fatal_stop(3, concat("*** Name too long: ", written).view()); }

void refuse_if_cut(std::string_view held, std::string_view whole, std::string_view written)
{
    if (held != whole) refuse_cut(written);
}

void check_destination_length(const Name& destination, std::string_view given)
{
    if (!given.empty()) {
        if (!is_completed_whole(destination.view(), given, ".Q57")) refuse_cut(given);
        return;
    }
    std::string_view entry = naming_entry(list_get_uncut(1), list_get_uncut(2));
    refuse_if_cut(destination.view(), derived_name(entry), entry);
}

}  // namespace

bool asked_for(std::string_view option)
{
    if (param_count() != 1 || lower_ascii(param_str(1)) != option) return false;
    Name name(option);
    return !file_exists(Name(concat(option, ".QDX").view())) && !file_exists(name);
}

EntryIndex check_entries(Name& destination, std::string_view destination_uncut)
{
    if (param_count() == 0) {
        show_help_lines();
        fatal_stop(1, "! Specify parameters");
    }
    if (asked_for("--help")) {
        show_help_lines();
        stop_program(0);
    }
    if (!HostPathOption.empty()) fatal_stop(2, concat("*** Host path given as an option: ", HostPathOption).view());
    const std::string given(destination_uncut.empty() ? destination.view() : destination_uncut);
    complete_destination(destination);
    check_destination_length(destination, given);

    // The destination is emptied when it is made: it must not be one of the job's inputs.
    FileIdentity target = identity_for_create(destination.view());
    bool target_is_input = target.regular && was_parameter_file(target);

    // Each entry's host calls take long enough for the slot two entries on, then its name
    // one entry on, to reach the cache: a million names do not fit there.
    LookupTicket coming[2];  // for the entries one and two on
    for (EntryIndex i = 1; i <= ParameterList.count; ++i) {
        prefetch_name(coming[0]);
        coming[0] = coming[1];
        coming[1] = ready_source_lookup(i + 2);
        Name entry = list_get(i);
        if (is_version_entry(entry.view())) continue;
        std::string_view uncut = list_get_uncut(i);
        if (!is_completed_whole(completed_name(entry.view(), ".QDX").view(), uncut, ".QDX")) refuse_cut(uncut);
        bool found = false;  // a name found with ".QDX" needs no second look
        SourceSeen seen;
        Name resolved = look_up_source_name(entry, found, seen);
        // An entry holding "version-" further on is not checked here, yet it is converted.
        if (!found && !mentions_version(entry.view()) && !file_exists(resolved, &seen.where))
            fatal_stop(2, concat("*** File does not exist: ", resolved.view()).view());
        if (target.regular && !target_is_input)
            target_is_input = same_file(target, identity_of_name(resolved.view(), &seen.where));
        keep_seen(i, seen);
    }
    if (target_is_input) fatal_stop(5, concat("*** Destination is an input file: ", destination.view()).view());
    return ParameterList.count;
}
