// The Windows side of the seam, inside: names between the program's code and UTF-16.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/host_seam.h"

// The code page of the program's names: the console's OEM code page until host_arguments
// says otherwise.
extern unsigned NameCodePage;

// text as UTF-16; false with e set when it cannot be a name of this host (bytes that are no
// text in the code, or a ":" other than a drive's, which would name a stream of a file).
bool to_wide(const char* text, std::wstring& out, HostError& e);
// UTF-16 as the program's code; false when it cannot be held there.
bool from_wide(std::wstring_view text, std::string& out);

// The wide path of name inside an open directory (host_files.cpp); false when it has none.
bool wide_path_in(HostHandle directory, const char* name, std::wstring& out);
