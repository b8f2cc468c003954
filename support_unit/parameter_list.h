// The job's parameters: the command line and parameter files, classified once at start-up.
#pragma once

#include <cstdint>

#include "platform/bounded_string.h"
#include "platform/process.h"

struct ParameterEntry {
    ParameterEntry* next;
    Name text;  // lower-cased, SourcePath inserted where it applies
};

// Entry counts are 64 bits wide: no number of entries wraps or turns negative.
using EntryIndex = std::uint64_t;

struct ParameterListRecord {
    ParameterEntry* head;
    ParameterEntry** tail;  // the link the next append fills
    EntryIndex count;
};

struct ListCursorRecord {
    EntryIndex index;      // 1-based position of the remembered entry
    ParameterEntry* entry; // none once a walk ran past the last entry
};

extern ParameterListRecord ParameterList;
extern ListCursorRecord ListCursor;
extern Name DestinationName;
extern Name SourcePath;
extern ExitHandler SavedExitHandler;

// The unit's start-up: links the exit handler, makes opens read-only, classifies every
// command-line parameter in order (reading parameter files in their place).
void collect_parameters();
void classify_parameter(Name text);
Name split_option(const Name& text);
void list_append(ParameterListRecord& list, ParameterEntry* entry);
// The text of entry index (1-based); the empty text beyond the list. Ascending indexes
// cost one step each.
Name list_get(EntryIndex index);
void normalize_directory(Name& path);
