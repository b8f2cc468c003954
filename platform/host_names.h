// The old system's file names on the host's one tree.
//
// "d:\src\prog1.QDX" drops its drive prefix, turns "\" into "/", and each component is
// looked up exactly first, then with ASCII letters compared without case (the exact match
// wins, else the first in byte order). A final component ending in "." names the file
// without its trailing dots; a name ending in a separator names a directory, never the file
// before the separator. Each directory is read at most once per process, and every lookup
// in it, exact spelling first, is answered from what that read found and from the files
// the program has created since: a file made there from outside during the job is not
// found, and one removed is still found but then fails to open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io_result.h"

// Where a lookup found a file in its directory's index: the same file is named again from
// it without a second lookup. Not known (directory 0) when no index held the name.
struct FoundName {
    std::uint32_t directory = 0;  // the index's number, from 1
    std::uint32_t at = 0;         // the name's place in that index
    bool known() const { return directory != 0; }
};

// Host path of an existing file; 0, or 2 (last component missing), 3 (a directory part
// missing or not a directory), or the code of a lookup that failed. listed_regular, when
// given, tells whether the directory's index lists the file as a regular file; found, when
// given, where the index holds it.
IoResultCode resolve_existing(std::string_view name, std::string& host_path, bool* listed_regular = nullptr,
                              FoundName* found = nullptr);
// The host path of a name as written, each component as it stands (no case-blind lookup):
// what the host itself is asked when the lookup has found nothing.
std::string host_path_as_written(std::string_view name);
// The host path of a file that resolve_existing found: the path it gave then.
std::string found_path(const FoundName& found);

// A lookup to come, readied while the host calls of the ones before it run, so that the
// index it reads is in the cache by then. prefetch_lookup fetches the home slot of a
// name's last part, suffix after it, in the index of the directory of the latest lookup,
// and tells which; prefetch_name, later, the name that slot holds; prefetch_found what
// found_path reads. They answer nothing and change nothing.
struct LookupTicket {
    std::uint32_t directory = 0;  // as in FoundName; 0: nothing readied
    std::uint32_t slot = 0;
};
LookupTicket prefetch_lookup(std::string_view part, std::string_view suffix);
void prefetch_name(LookupTicket ticket);
void prefetch_found(const FoundName& found);
// Host path for a file to create: the directory part must exist; an existing file that
// matches without case is the one used, else the name as the program holds it.
IoResultCode resolve_for_create(std::string_view name, std::string& host_path);
// The program created host_path, a path that resolve_for_create gave: every directory
// index already read of that directory lists it from now on.
void note_created(const std::string& host_path);
