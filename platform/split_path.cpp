// Path split: each part is cut to its own width.
#include "split_path.h"

PathParts split_path(std::string_view path)
{
    PathParts parts;
    std::size_t dir_end = path.find_last_of("\\:");
    dir_end = dir_end == std::string_view::npos ? 0 : dir_end + 1;
    std::string_view rest = path.substr(dir_end);
    std::size_t dot = rest.find('.');
    parts.directory.assign(path.substr(0, dir_end));
    parts.name.assign(rest.substr(0, dot));
    if (dot != std::string_view::npos) parts.extension.assign(rest.substr(dot));
    return parts;
}
