// The case-blind lookup's directory index stays true to what the program itself does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/harness.h"
#include "platform/block_file.h"
#include "platform/host_names.h"
#include "platform/io_result.h"

namespace {

// A file the program creates is found at once, without regard to case, under every name of
// its directory that was read before it existed.
TEST(HostNames, CreatedFileJoinsEveryIndexOfItsDirectory)
{
    e2e::TempDir temp("/tmp/dirozevi-unit-XXXXXX");
    const std::string& dir = temp.path();
    std::filesystem::create_directory(dir + "/sub");
    const std::string names[] = {dir + "/LATE.QDX", dir + "/./LATE.QDX", dir + "/sub/../LATE.QDX",
                                 dir + "\\Sub\\..\\late.QDX"};
    std::string path;
    for (const std::string& name : names) EXPECT_EQ(resolve_existing(name, path), 2) << name;

    BlockFile made;
    assign_file(made, dir + "/late.qdx");
    create_file(made, 1);
    EXPECT_EQ(take_io_result(), 0);
    close_file(made);

    for (const std::string& name : names) {
        EXPECT_EQ(resolve_existing(name, path), 0) << name;
        EXPECT_TRUE(path.ends_with("/late.qdx")) << path;
    }
}

// A large directory and the files made in it after it was read (enough to grow the index's
// table): every name is found under its own spelling, a spelling of other case finds the
// first of its group in byte order, a missing name is missing, and where a lookup found a
// name gives the same host path again.
TEST(HostNames, LargeIndexFindsEveryNameAndEveryGroupsFirst)
{
    e2e::TempDir temp("/tmp/dirozevi-unit-XXXXXX");
    const std::string dir = temp.path() + "/";
    constexpr int Groups = 1500;
    auto spelling = [](int i, int variant) {
        std::string name(1, variant == 1 ? 'N' : 'n');
        name += std::to_string(i);
        name += variant == 2 ? ".QDX" : ".qdx";
        return name;
    };
    for (int i = 0; i < Groups; ++i)
        for (int v = 0; v < (i % 3 == 0 ? 3 : 1); ++v) std::ofstream(dir + spelling(i, v)) << 'x';

    std::string path;
    ASSERT_EQ(resolve_existing(dir + "n0.qdx", path), 0);  // the directory is read now
    for (int i = Groups; i < 3 * Groups; ++i) {
        BlockFile made;
        assign_file(made, dir + spelling(i, 1));
        create_file(made, 1);
        ASSERT_EQ(take_io_result(), 0);
        close_file(made);
    }
    for (int i = 0; i < 3 * Groups; ++i) {
        const bool made = i >= Groups;
        const int variants = made ? 2 : i % 3 == 0 ? 3 : 1;
        for (int v = 0; v < variants; ++v) {
            FoundName found;
            ASSERT_EQ(resolve_existing(dir + spelling(i, v), path, nullptr, &found), 0) << spelling(i, v);
            // Without an exact match, the group's first in byte order: "N..." before "n...".
            const std::string expected = made || i % 3 == 0 ? spelling(i, v) : spelling(i, 0);
            if (made && v == 0) EXPECT_EQ(path, dir + spelling(i, 1));
            else EXPECT_EQ(path, dir + expected);
            ASSERT_TRUE(found.known());
            EXPECT_EQ(found_path(found), path);
        }
        if (!made && i % 3 == 0) {
            ASSERT_EQ(resolve_existing(dir + "N" + std::to_string(i) + ".QDX", path), 0);
            EXPECT_EQ(path, dir + spelling(i, 1));
        }
        EXPECT_EQ(resolve_existing(dir + "m" + std::to_string(i) + ".qdx", path), 2);
    }
    EXPECT_EQ(resolve_existing(dir + "N1.QDX", path), 0);
    EXPECT_EQ(path, dir + "n1.qdx");
}

// Fetching ahead answers nothing and changes nothing, also with a ticket taken before the
// index was made anew or one that names no slot at all.
TEST(HostNames, FetchingAheadChangesNoAnswer)
{
    e2e::TempDir temp("/tmp/dirozevi-unit-XXXXXX");
    const std::string dir = temp.path() + "/";
    for (int i = 0; i < 50; ++i) std::ofstream(dir + "F" + std::to_string(i) + ".QDX") << 'x';
    std::string path;
    FoundName found;
    ASSERT_EQ(resolve_existing(dir + "f1.qdx", path, nullptr, &found), 0);  // the index answers
    const LookupTicket early = prefetch_lookup("f2", ".qdx");
    EXPECT_NE(early.directory, 0u);
    for (int i = 50; i < 400; ++i) {  // enough to make the table anew
        BlockFile made;
        assign_file(made, dir + "F" + std::to_string(i) + ".QDX");
        create_file(made, 1);
        ASSERT_EQ(take_io_result(), 0);
        close_file(made);
    }
    prefetch_name(early);
    prefetch_name(LookupTicket{early.directory, 0xFFFFFFFFu});
    prefetch_name(LookupTicket{});
    prefetch_found(found);
    prefetch_found(FoundName{found.directory, 0xFFFFFFFFu});
    prefetch_found(FoundName{});
    prefetch_name(prefetch_lookup("", ""));
    EXPECT_EQ(found_path(found), dir + "F1.QDX");
    for (int i = 0; i < 400; i += 7) {
        ASSERT_EQ(resolve_existing(dir + "f" + std::to_string(i) + ".qdx", path), 0);
        EXPECT_EQ(path, dir + "F" + std::to_string(i) + ".QDX");
    }
    EXPECT_EQ(resolve_existing(dir + "f400.qdx", path), 2);
}

}  // namespace
