// Drive letters mapped to host directories, read once at start-up.
#include "drive_map.h"

#include "environment.h"
#include "host/host_seam.h"

namespace {

struct Drive {
    std::string directory;          // absolute, no trailing "/" unless it is "/"; empty: unmapped
    bool holds_working = false;     // the working directory lies inside it
    std::size_t working_depth = 0;  // then: how many directories below it
};
Drive Drives[26];

// Both "real" paths have every symbolic link resolved, so a prefix is containment; depth
// counts the directories of working below directory.
bool inside(const std::string& directory, const std::string& working, std::size_t& depth)
{
    std::string real;
    if (working.empty() || !host_real_path(directory, real)) return false;
    std::string_view top(real);
    while (!top.empty() && host_is_separator(top.back())) top.remove_suffix(1);  // a root
    if (working.compare(0, top.size(), top) != 0 ||
        (working.size() > top.size() && !host_is_separator(working[top.size()])))
        return false;
    std::string_view below = std::string_view(working).substr(top.size());
    depth = 0;
    for (std::size_t i = 0; i < below.size(); ++i)
        if (host_is_separator(below[i]) && i + 1 < below.size()) ++depth;
    return true;
}

}  // namespace

void start_drive_map()
{
    std::string working;
    bool working_known = false;
    for (int i = 0; i < 26; ++i) {
        std::string name = "DIROZEVI_DRIVE_";
        name += static_cast<char>('A' + i);
        std::string_view value = environment_value(name.c_str());
        if (value.empty()) {
            name.back() = static_cast<char>('a' + i);
            value = environment_value(name.c_str());
        }
        if (value.empty()) continue;
        // A relative directory would hang on the working directory, which stands for the
        // drive's current directory, not for its root.
        if (!host_path_is_absolute(value)) refuse_environment(name, value, "is not an absolute path.");
        std::size_t keep = value.size();
        while (keep > 1 && host_is_separator(value[keep - 1])) --keep;
        Drive& d = Drives[i];
        d.directory.assign(value.substr(0, keep));
        if (!working_known) {
            working = host_working_directory();
            working_known = true;
        }
        d.holds_working = inside(d.directory, working, d.working_depth);
    }
}

bool drive_base(char letter, std::string_view rest, std::string& base, std::size_t& depth)
{
    char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
    if (upper < 'A' || upper > 'Z') return false;
    const Drive& d = Drives[upper - 'A'];
    if (d.directory.empty()) return false;
    bool from_root = !rest.empty() && (rest.front() == '\\' || rest.front() == '/');
    depth = 0;
    if (from_root || !d.holds_working) {
        base = d.directory;
    } else {
        base.clear();
        depth = d.working_depth;
    }
    return true;
}
