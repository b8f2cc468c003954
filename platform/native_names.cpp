// Names as they stand, with the mapped drive letters replaced.
#include "native_names.h"

#include <vector>

#include "drive_map.h"
#include "host/host_seam.h"

namespace {

// rest's components below a drive's directory, with "." gone and a ".." that would climb
// above the drive's root dropped, as at the root of a real drive; depth directories of the
// working directory lie between it and the root.
std::string below_drive(std::string_view rest, std::size_t depth)
{
    std::vector<std::string_view> parts;
    std::size_t climbed = 0;  // ".." kept at the front, each within the working directory's depth
    std::size_t at = 0;
    while (at <= rest.size()) {
        std::size_t end = at;
        while (end < rest.size() && !host_is_separator(rest[end])) ++end;
        std::string_view part = rest.substr(at, end - at);
        if (part == "..") {
            if (parts.size() > climbed) {
                parts.pop_back();
            } else if (climbed < depth) {
                parts.push_back(part);
                ++climbed;
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out += '\\';
        out += part;
    }
    if (!rest.empty() && host_is_separator(rest.back()) && !out.empty()) out += '\\';  // names a directory
    return out;
}

}  // namespace

IoResultCode native_host_path(std::string_view name, std::string& host_path)
{
    std::string base;
    std::size_t depth = 0;
    bool lettered = name.size() >= 2 && name[1] == ':' &&
                    ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    if (!lettered || !drive_base(name[0], name.substr(2), base, depth)) {
        host_path.assign(name);
        return 0;
    }
    std::string rest = below_drive(name.substr(2), base.empty() ? depth : 0);
    if (base.empty()) {  // relative to the working directory, which lies on that drive
        host_path = rest.empty() ? std::string(".") : rest;
        return 0;
    }
    host_path = base;
    if (!rest.empty() && !host_is_separator(host_path.back())) host_path += '\\';
    host_path += rest;
    return 0;
}
