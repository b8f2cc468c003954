// The command line: every argument counts, split again at bytes 0 to 32.
#include "command_line.h"

#include <cstring>
#include <vector>

#include "host/host_seam.h"

namespace {
// Parameters as views into argv, which lives for the whole process.
std::vector<std::string_view> Params;
}  // namespace

void init_command_line(int argc, char** argv)
{
    host_arguments(HostText::Oem, argc, argv);
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        std::size_t at = 0;
        while (at < arg.size()) {
            while (at < arg.size() && static_cast<unsigned char>(arg[at]) <= 32) ++at;
            std::size_t start = at;
            while (at < arg.size() && static_cast<unsigned char>(arg[at]) > 32) ++at;
            if (at > start) Params.push_back(arg.substr(start, at - start));
        }
    }
}

int param_count() { return static_cast<int>(Params.size()); }

std::string_view param_str(int index)
{
    if (index < 1 || index > param_count()) return {};
    return Params[static_cast<std::size_t>(index - 1)];
}
