// The run-time side of DIROZEVI_NEEDS: a need left out of this build, or a tool the
// build did not find, skips the test with the reason.
#include "e2e/needs.h"

#include <string>
#include <string_view>

#include "e2e/harness.h"
#include "e2e/trace.h"

namespace e2e {

namespace {

// Whether word is one of list's words, joined with ",".
bool listed(std::string_view list, std::string_view word)
{
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == word) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The tool a need calls for, as the build found it; true for a need without a tool.
bool tool_found(std::string_view need)
{
    if (need == "strace" || need == "host_calls") return have_strace();
    if (need == "faketime") return have_faketime();
    if (need == "fiu") return !fiu_preload("posix").empty();
    if (need == "python3") return !python3_program().empty();
    return true;
}

}  // namespace

std::string unmet_needs(std::string_view needs)
{
    std::string why;
    while (!needs.empty()) {
        const std::size_t comma = needs.find(',');
        std::string_view need = needs.substr(0, comma);
        while (!need.empty() && need.front() == ' ') need.remove_prefix(1);
        while (!need.empty() && need.back() == ' ') need.remove_suffix(1);
        if (listed(DIROZEVI_LEFT_OUT, need)) {
            why += "needs " + std::string(need) + ", which this build leaves out (" DIROZEVI_LEFT_OUT_WHY "); ";
        } else if (!tool_found(need)) {
            why += "needs " + std::string(need) + ", which was not found when the build was configured; ";
        }
        if (comma == std::string_view::npos) break;
        needs.remove_prefix(comma + 1);
    }
    if (!why.empty()) why.resize(why.size() - 2);
    return why;
}

}  // namespace e2e
