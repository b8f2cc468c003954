// Splitting a path into directory, name and extension. "\", "/" and ":" end the directory.
#pragma once

#include <string_view>

#include "bounded_string.h"

struct PathParts {
    BoundedString<67> directory;  // through the last "\", "/" or ":"
    BoundedString<8> name;        // up to the first "." after the directory
    BoundedString<4> extension;   // from that "." on, dot included
};

PathParts split_path(std::string_view path);

// The same parts as views into path, none of them cut.
struct PathSpans {
    std::string_view directory, name, extension;
};
PathSpans split_path_spans(std::string_view path);

// Where the directory part of path ends: just after its last "\", "/" or, when with_colon,
// ":"; 0 when it has none. One pass over the text from its end.
inline std::size_t directory_end(std::string_view path, bool with_colon = true)
{
    for (std::size_t at = path.size(); at > 0; --at) {
        char c = path[at - 1];
        if (c == '\\' || c == '/' || (with_colon && c == ':')) return at;
    }
    return 0;
}
