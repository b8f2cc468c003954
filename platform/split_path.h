// Splitting a path into directory, name and extension.
#pragma once

#include "bounded_string.h"

struct PathParts {
    BoundedString<67> directory;  // through the last "\" or ":"
    BoundedString<8> name;        // up to the first "." after the directory
    BoundedString<4> extension;   // from that "." on, dot included
};

PathParts split_path(std::string_view path);
