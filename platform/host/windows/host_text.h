// The Windows side of the seam, inside: names between the program's code and UTF-16, and
// the form in which a path reaches the host.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/host_seam.h"

// The code page of the program's names: the console's OEM code page until host_arguments
// says otherwise. A name inside an open directory is always in the OEM code page (one
// name as dirozevi writes it; see host_seam.h).
extern unsigned NameCodePage;

// text in code_page as UTF-16; false with e set when it cannot be a name of this host
// (bytes that are no text in the code, or a ":" other than a drive's, which would name a
// stream of a file).
bool to_wide(const char* text, unsigned code_page, std::wstring& out, HostError& e);
// UTF-16 in the program's code. A character the code lacks becomes its default character,
// never a look-alike: a fullwidth "\" must not become a separator. False when one did.
bool from_wide(std::wstring_view text, std::string& out);

// The host's wide path of path, in the program's code, or of name (always in the OEM code
// page) inside the directory `in`; false with e set when it has none.
bool wide_path(const char* path, HostHandle in, std::wstring& out, HostError& e);
// A directory opened for names inside it, from its opening (path as the host was given it)
// to its closing.
void remember_directory(HostHandle directory, const std::wstring& path);
void forget_directory(HostHandle directory);

// A whole path as the host is to be given it: as it stands while it is short; made
// absolute and normalised as the host would have done it, then in the extended-length
// form ("\\?\C:\...", "\\?\UNC\server\share\...") when it is long, as the host does
// neither with that form.
void host_form(std::wstring& path);
// From this length on a path needs the extended-length form: a directory the host makes
// must leave room for a name of 8.3 characters within MAX_PATH (260) with its end.
inline constexpr std::size_t LongPath = 260 - 12;
