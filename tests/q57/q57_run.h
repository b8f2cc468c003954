// Running q57 and dirozevi in a throwaway directory.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "compose_destination.h"
#include "e2e/harness.h"

namespace q57test {

inline e2e::Result q57(const e2e::TempDir& dir, std::vector<std::string> args)
{
    e2e::Run r;
    r.program = Q57_BINARY;
    r.args = std::move(args);
    return e2e::run(dir, r);
}

inline std::string text_of(const compose::Bytes& b) { return {b.begin(), b.end()}; }

inline bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

}  // namespace q57test
