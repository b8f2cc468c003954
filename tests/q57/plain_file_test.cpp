// Plain files on the host: the input a destination is read from, the files extract makes.
#include "platform/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "compose_destination.h"
#include "support_unit/destination_reader.h"

namespace {

namespace fs = std::filesystem;

struct Scratch : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/q57_plain_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }
    void write(const char* name, const std::string& text) const
    {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    std::string read(const char* name) const
    {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

using q57PlainInput = Scratch;
using q57PlainCreate = Scratch;

TEST_F(q57PlainInput, OpensOnlyRegularFilesAndNeverBlocks)
{
    write("f", "abcdef");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "sub");

    PlainFile f;
    ASSERT_EQ(open_plain_input(f, path("f").c_str()), 0);
    EXPECT_EQ(f.size, 6u);
    char buf[4] = {};
    EXPECT_EQ(read_plain_at(f, 2, buf, 4), 0);
    EXPECT_EQ(std::string(buf, 4), "cdef");
    EXPECT_EQ(read_plain_at(f, 4, buf, 4), PlainShortRead);
    EXPECT_EQ(close_plain(f), 0);
    EXPECT_EQ(f.handle, -1);

    EXPECT_EQ(open_plain_input(f, path("missing").c_str()), ENOENT);
    EXPECT_EQ(open_plain_input(f, path("fifo").c_str()), PlainNotRegular);
    EXPECT_EQ(open_plain_input(f, path("sub").c_str()), PlainNotRegular);
    EXPECT_EQ(f.handle, -1);
}

// The reader over a file: the same walk as in memory, and a file that shrinks under it
// is a read failure, never bytes from nowhere.
TEST_F(q57PlainInput, FileSourceWalksAndNoticesAShrinkingFile)
{
    compose::Destination dest = compose::destination_of({{"a", compose::pattern(700)}, {"b", compose::pattern(3)}});
    write("d", std::string(dest.bytes.begin(), dest.bytes.end()));
    PlainFile f;
    ASSERT_EQ(open_plain_input(f, path("d").c_str()), 0);
    ByteSource source = file_source(f);
    EXPECT_EQ(source.size, dest.bytes.size());

    DestinationWalk walk;
    begin_walk(walk, source);
    EXPECT_EQ(next_step(walk).kind, StepKind::Entry);
    EXPECT_EQ(next_step(walk).kind, StepKind::Entry);
    EXPECT_EQ(next_step(walk).kind, StepKind::End);

    fs::resize_file(dir / "d", 100);
    begin_walk(walk, source);
    WalkStep s = next_step(walk);
    EXPECT_EQ(s.kind, StepKind::ReadFailed);
    EXPECT_EQ(s.offset, 744u);  // the first entry's trailer
    close_plain(f);
}

TEST_F(q57PlainCreate, CreatesNewFilesAndReplacesOnlyWhenAsked)
{
    PlainDirectory d;
    ASSERT_EQ(open_plain_directory(d, dir.c_str()), 0);
    PlainFile f;
    ASSERT_EQ(create_in_directory(d, "new", false, f), 0);
    EXPECT_EQ(write_plain(f, "hello", 5), 0);
    EXPECT_EQ(close_plain(f), 0);
    EXPECT_EQ(read("new"), "hello");

    EXPECT_EQ(create_in_directory(d, "new", false, f), PlainExists);
    EXPECT_EQ(read("new"), "hello");

    ASSERT_EQ(create_in_directory(d, "new", true, f), 0);
    EXPECT_EQ(write_plain(f, "hi", 2), 0);
    EXPECT_EQ(close_plain(f), 0);
    EXPECT_EQ(read("new"), "hi");

    EXPECT_EQ(remove_in_directory(d, "new"), 0);
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_EQ(remove_in_directory(d, "new"), ENOENT);
    close_plain_directory(d);

    EXPECT_EQ(open_plain_directory(d, path("missing").c_str()), ENOENT);
    write("file", "x");
    EXPECT_EQ(open_plain_directory(d, path("file").c_str()), ENOTDIR);
}

// A name that is a link, a FIFO or a directory is never written through, with or without
// replacing; the open must not wait for a FIFO reader.
TEST_F(q57PlainCreate, NeverWritesThroughLinksOrIntoSpecialFiles)
{
    write("target", "keep");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "sub");

    PlainDirectory d;
    ASSERT_EQ(open_plain_directory(d, dir.c_str()), 0);
    PlainFile f;
    struct Row {
        const char* name;
        bool replace;
        PlainError expected;
    };
    const Row rows[] = {
        {"link", false, PlainExists},     {"link", true, PlainSymlink},
        {"dangling", false, PlainExists}, {"dangling", true, PlainSymlink},
        {"fifo", false, PlainExists},     {"fifo", true, PlainNotRegular},
        {"sub", false, PlainExists},      {"sub", true, EISDIR},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.replace ? " replace" : ""));
        EXPECT_EQ(create_in_directory(d, r.name, r.replace, f), r.expected)
            << plain_error_text(create_in_directory(d, r.name, r.replace, f));
        EXPECT_EQ(f.handle, -1);
    }
    EXPECT_EQ(read("target"), "keep");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    close_plain_directory(d);
}

TEST(q57PlainErrorText, NamesOurCodesAndTheHosts)
{
    EXPECT_EQ(plain_error_text(PlainNotRegular), "not a regular file");
    EXPECT_FALSE(plain_error_text(ENOENT).empty());
    EXPECT_NE(plain_error_text(ENOENT), plain_error_text(EACCES));
}

}  // namespace
