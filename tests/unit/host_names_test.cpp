// The case-blind lookup's directory index stays true to what the program itself does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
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

}  // namespace
