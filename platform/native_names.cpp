// Names as they stand, with the mapped drive letters replaced.
#include "native_names.h"

#include "drive_map.h"
#include "host_seam.h"

IoResultCode native_host_path(std::string_view name, std::string& host_path)
{
    std::string base;
    bool lettered = name.size() >= 2 && name[1] == ':' &&
                    ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    if (!lettered || !drive_base(name[0], name.substr(2), base)) {
        host_path.assign(name);
        return 0;
    }
    std::string_view rest = name.substr(2);
    if (base.empty()) {  // relative to the working directory, which lies on that drive
        host_path.assign(rest);
        return 0;
    }
    while (!rest.empty() && host_is_separator(rest.front())) rest.remove_prefix(1);
    host_path = base;
    if (!rest.empty() && !host_is_separator(host_path.back())) host_path += '\\';
    host_path += rest;
    return 0;
}
