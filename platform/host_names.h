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

#include <string>
#include <string_view>

#include "io_result.h"

// Host path of an existing file; 0, or 2 (last component missing), 3 (a directory part
// missing or not a directory), or the code of a lookup that failed. listed_regular, when
// given, tells whether the directory's index lists the file as a regular file.
IoResultCode resolve_existing(std::string_view name, std::string& host_path, bool* listed_regular = nullptr);
// Host path for a file to create: the directory part must exist; an existing file that
// matches without case is the one used, else the name as the program holds it.
IoResultCode resolve_for_create(std::string_view name, std::string& host_path);
// The program created host_path, a path that resolve_for_create gave: every directory
// index already read of that directory lists it from now on.
void note_created(const std::string& host_path);
