// Running q57 and dirozevi in a throwaway directory.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/compose_destination.h"
#include "e2e/harness.h"

namespace q57test {

inline e2e::Result q57(const e2e::TempDir& dir, std::vector<std::string> args)
{
    e2e::Run r;
    r.program = Q57_BINARY;
    r.args = std::move(args);
    return e2e::run(dir, r);
}

using compose::text_of;

// The build found python3, whose json.tool is the real JSON parser the tests read with.
inline bool have_json_parser() { return std::string_view(Q57_JSON_PARSER).find('/') != std::string_view::npos; }

// Success when a real JSON parser takes the text whole. Without one the test is counted as
// skipped, never as passed; its other checks still run.
inline ::testing::AssertionResult parses_as_json(const e2e::TempDir& dir, const std::string& text)
{
    if (!have_json_parser()) {
        [] { GTEST_SKIP() << "python3 was not found when the build was configured: JSON output is not parsed"; }();
        return ::testing::AssertionSuccess();
    }
    e2e::Run parser;
    parser.program = Q57_JSON_PARSER;
    parser.args = {"-m", "json.tool"};
    parser.stdin_bytes = text;
    e2e::Result r = e2e::run(dir, parser);
    if (r.exit_code == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "python3 -m json.tool refuses it: " << r.err << "\n" << text;
}

// q57 list --json FILE, its output checked by the parser.
inline e2e::Result q57_json(const e2e::TempDir& dir, const std::string& file)
{
    e2e::Result r = q57(dir, {"list", "--json", file});
    EXPECT_TRUE(parses_as_json(dir, r.out));
    return r;
}

// Names in a directory of the test's, to show that no temporary file is left behind.
inline std::vector<std::string> names_in(const e2e::TempDir& dir, const std::string& sub)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file(sub))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

inline bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

}  // namespace q57test
