// The failing side of the seam (host_faults.h): which call fails, counted per kind.
#include "platform/host/host_faults.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/host/host_seam.h"

namespace {

// Indexed by the numeric value of HostCall, so the order here must follow that enum; a new kind
// needs its name at the matching place.
constexpr std::array<const char*, 15> KindNames = {
    "open", "read",    "write",    "close",  "status", "list",   "lock",          "truncate",
    "sync", "settime", "setperms", "rename", "link",   "remove", "makedirectory",
};

struct Plan {
    bool read = false;
    bool trace = false;
    // -1 equals no index into KindNames, so an absent or unknown kind fails no call.
    int kind = -1;
    unsigned long nth = 0;
    int error = 0;
};
Plan Faults;
std::array<unsigned long, KindNames.size()> Counts{};

// "kind:N:error" or "trace"; anything else leaves every call to the host.
void read_plan()
{
    // Set before the value is looked at, so that an unset or malformed one is not read again at
    // the next call.
    Faults.read = true;
    const char* value = std::getenv("DIROZEVI_HOST_FAULT");
    if (value == nullptr) return;
    std::string_view v(value);
    if (v == "trace") {
        Faults.trace = true;
        return;
    }
    std::size_t first = v.find(':'), second = v.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return;
    for (std::size_t k = 0; k < KindNames.size(); ++k)
        if (v.substr(0, first) == KindNames[k]) Faults.kind = static_cast<int>(k);
    const char* n = v.data() + first + 1;
    const char* e = v.data() + second + 1;
    // A number that does not parse leaves its field 0, which host_fault never acts on: counts
    // start at 1, and error 0 means no fault.
    std::from_chars(n, v.data() + second, Faults.nth);
    std::from_chars(e, v.data() + v.size(), Faults.error);
}

void say(const std::string& line) { host_write_once(host_standard_error(), line.data(), line.size()); }

}  // namespace

int host_fault(HostCall call, bool console)
{
    if (!Faults.read) read_plan();
    const auto k = static_cast<std::size_t>(call);
    const unsigned long nth = ++Counts[k];
    const std::string what = std::string(KindNames[k]) + " " + std::to_string(nth);
    if (Faults.trace) say("host call: " + what + (console ? " console\n" : "\n"));
    // With "write:3:28" the first two writes return 0, the third returns 28 and the fourth 0
    // again.
    if (Faults.kind != static_cast<int>(k) || Faults.nth != nth || Faults.error == 0) return 0;
    say("host fault: " + what + " " + std::to_string(Faults.error) + "\n");
    return Faults.error;
}
