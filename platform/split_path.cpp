// Path split: each part is cut to its own width.
#include "split_path.h"

PathSpans split_path_spans(std::string_view path)
{
    // Names are short and split several times an entry: a plain scan, no library search.
    const char* text = path.data();
    std::size_t size = path.size();
    std::size_t dir_end = directory_end(path);
    std::size_t dot = dir_end;
    while (dot < size && text[dot] != '.') ++dot;
    return PathSpans{std::string_view(text, dir_end), std::string_view(text + dir_end, dot - dir_end),
                     std::string_view(text + dot, size - dot)};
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
