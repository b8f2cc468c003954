// The job's parameters: the command line and parameter files, classified once at start-up.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/bounded_string.h"
#include "platform/host_names.h"

// One entry, carved at its own length in the list's arena: the record, then the view of
// its whole text when the 79-character limit changed the text (a copy of its own), then its
// text (lower-cased, SourcePath inserted where it applies). The entry check refuses a name
// that the limit changed. The record also holds what the entry check found of the entry's
// file, for its conversion. Entries lie one after another in the order they were made,
// with no pointer from one to the next; each is appended to the list as soon as it is made.
struct ParameterEntry {
    std::uint8_t length : 7;                      // characters of the text, at most 79
    bool cut : 1;                                 // the limit changed the text
    std::uint8_t seen_note;                       // the check's note, 0 until it sets one
    unsigned char seen_where[sizeof(FoundName)];  // where the check found the file
};
static_assert(alignof(ParameterEntry) == 1, "entries lie at any byte");

// A new entry holding text (cut to 79) and, when it differs, the text as it would be
// without the limit. Runtime error 203 when no memory is left.
ParameterEntry* new_entry(std::string_view text, std::string_view whole);
std::string_view entry_text(const ParameterEntry& entry);
// The text as it would be without the limit: the text itself unless the limit changed it.
std::string_view entry_uncut(const ParameterEntry& entry);

// Entry counts are 64 bits wide: no number of entries wraps or turns negative.
using EntryIndex = std::uint64_t;

struct ParameterListRecord {
    ParameterEntry* head;
    ParameterEntry* last;
    EntryIndex count;
};

struct ListCursorRecord {
    EntryIndex index;       // 1-based position of the remembered entry
    ParameterEntry* entry;  // none once a walk ran past the last entry
};

extern ParameterListRecord ParameterList;
extern ListCursorRecord ListCursor;
extern Name DestinationName;
extern Name SourcePath;
// DestinationName and SourcePath as they would be without the 79-character limit, when the
// limit changed them; empty otherwise.
extern std::string_view DestinationNameUncut;
extern std::string_view SourcePathUncut;
// The first parameter beginning with "/" that names an existing file or directory of the
// host, as written; empty when there is none.
extern std::string_view HostPathOption;

// The unit's start-up: links the exit handler, makes opens read-only, classifies every
// command-line parameter in order (reading parameter files in their place).
void collect_parameters();
// Classifies one parameter, given whole: it keeps its first 79 characters.
void classify_parameter(std::string_view parameter);
Name split_option(const Name& text);
void list_append(ParameterListRecord& list, ParameterEntry* entry);
// The text of entry index (1-based); the empty text beyond the list. Ascending indexes
// cost one step each.
Name list_get(EntryIndex index);
// The text of entry index as it would be without the 79-character limit: the same as
// list_get's unless the limit changed it. Empty beyond the list.
std::string_view list_get_uncut(EntryIndex index);
// The entry at index (1-based), or none beyond the list; ascending indexes cost one step each.
ParameterEntry* list_entry(EntryIndex index);
// The same through a cursor of its own, for looking ahead of a walk in order without
// moving its place.
const ParameterEntry* list_entry_ahead(EntryIndex index);
// What the entry check noted of an entry's file, and where it found it.
void set_entry_seen(ParameterEntry& entry, std::uint8_t note, const FoundName& where);
FoundName entry_seen_where(const ParameterEntry& entry);
void normalize_directory(Name& path);

// A version entry: its text begins with "version-". It sets the version of the source
// entries after it and names no file.
inline bool is_version_entry(std::string_view text) { return text.starts_with("version-"); }
// "version-" anywhere in the text, at its beginning or further on. The entry check passes
// over the file of such an entry, and the destination is named after the second entry
// when the first is one; yet only a version entry is converted as a version.
inline bool mentions_version(std::string_view text) { return position("version-", text) != 0; }
