// Path split: each part is cut to its own width.
#include "split_path.h"

PathSpans split_path_spans(std::string_view path)
{
    std::size_t dir_end = directory_end(path);
    std::string_view rest = path.substr(dir_end);
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) dot = rest.size();
    return PathSpans{path.substr(0, dir_end), rest.substr(0, dot), rest.substr(dot)};
}

PathParts split_path(std::string_view path)
{
    PathSpans spans = split_path_spans(path);
    PathParts parts;
    parts.directory.assign(spans.directory);
    parts.name.assign(spans.name);
    parts.extension.assign(spans.extension);
    return parts;
}
