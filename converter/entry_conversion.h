// Conversion of one entry: a version entry sets the version, a source entry is appended.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/block_file.h"
#include "platform/host_names.h"
#include "support_unit/descriptor.h"
#include "support_unit/parameter_list.h"

extern std::uint16_t VersionWord;
extern BlockFile SourceFile;
extern BlockFile DestinationFile;
extern DescriptorSegment Descriptor;

// What the entry check found for a source entry, so that its conversion looks up no name
// the check looked up: whether the ".QDX" name was taken or is missing from its directory's
// index (NotAsked: the check could not tell, or the entry has an extension), and where the
// name it resolved to was found.
enum class DefaultName : std::uint8_t { NotAsked, Taken, Missing };
struct SourceSeen {
    FoundName where;
    DefaultName with_default = DefaultName::NotAsked;
};
// Kept for the conversion of entry index; an entry never kept was not seen.
void keep_seen(EntryIndex index, const SourceSeen& seen);

// The name a source entry stands for: with ".QDX" when no extension was given and that
// file opens and is not the destination this job created; found tells that it was.
// The entry check looks the name up and fills in seen, what it found of it.
Name look_up_source_name(const Name& entry, bool& found, SourceSeen& seen);
// Readies the directory index for look_up_source_name of entry index, later: the slot of
// the name it looks up first (see prefetch_lookup).
LookupTicket ready_source_lookup(EntryIndex index);
// The conversion takes what the check saw and, when the ".QDX" name is the one, leaves
// that file open in keep, unregistered, so that it is not opened twice.
Name open_source_name(const Name& entry, bool& found, const SourceSeen& seen, BlockFile& keep);
void convert_entry(const Name& entry, EntryIndex index);
// One message line of at most 79 characters, then the stop with the code.
[[noreturn]] void fatal_stop(int exit_code, std::string_view message);
