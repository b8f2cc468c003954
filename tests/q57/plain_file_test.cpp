// Plain files on the host: the input a destination is read from, the files extract makes.
#include "q57/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/compose_destination.h"
#include "e2e/harness.h"
#include "q57/destination_reader.h"

namespace {

namespace fs = std::filesystem;

TEST(q57PlainInput, OpensOnlyRegularFilesAndNeverBlocks)
{
    DIROZEVI_NEEDS(posix);
    e2e::TempDir dir;
    dir.write("f", "abcdef");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_directory(dir.file("sub"));

    PlainFile f;
    ASSERT_EQ(open_plain_input(f, dir.file("f").c_str()), 0);
    EXPECT_EQ(f.size, 6u);
    char buf[4] = {};
    EXPECT_EQ(read_plain_at(f, 2, buf, 4), 0);
    EXPECT_EQ(std::string(buf, 4), "cdef");
    EXPECT_EQ(read_plain_at(f, 4, buf, 4), PlainShortRead);
    EXPECT_EQ(close_plain(f), 0);
    EXPECT_EQ(f.handle, -1);

    EXPECT_EQ(open_plain_input(f, dir.file("missing").c_str()), ENOENT);
    EXPECT_EQ(open_plain_input(f, dir.file("fifo").c_str()), PlainNotRegular);
    EXPECT_EQ(open_plain_input(f, dir.file("sub").c_str()), PlainNotRegular);
    EXPECT_EQ(f.handle, -1);
}

// The reader over a file, through windows of every size from a few bytes up: the same
// walk and the same bytes as in memory; and a file that shrinks under it is a read
// failure where it now ends, never bytes from nowhere.
TEST(q57PlainInput, FileSourceWalksThroughAnyWindowAndNoticesAShrinkingFile)
{
    e2e::TempDir dir;
    compose::Destination dest = compose::destination_of({{"a", compose::pattern(700)}, {"b", compose::pattern(3)}});
    dir.write("d", compose::text_of(dest.bytes));
    PlainFile f;
    ASSERT_EQ(open_plain_input(f, dir.file("d").c_str()), 0);
    for (std::size_t window_bytes : {std::size_t{44}, std::size_t{45}, std::size_t{100}, FileWindowBytes}) {
        SCOPED_TRACE(window_bytes);
        FileWindow window;
        ByteSource source = file_source(window, f, window_bytes);
        EXPECT_EQ(source.size, dest.bytes.size());
        DestinationWalk walk;
        begin_walk(walk, source);
        WalkStep a = next_step(walk);
        ASSERT_EQ(a.kind, StepKind::Entry);
        compose::Bytes data;
        for (std::uint64_t at = a.entry.data_offset; at < a.entry.data_offset + a.entry.data_length;) {
            std::size_t got = 0;
            const unsigned char* p = view_some(source, at, a.entry.data_offset + a.entry.data_length - at, got);
            ASSERT_NE(p, nullptr);
            ASSERT_GE(got, 1u);
            data.insert(data.end(), p, p + got);
            at += got;
        }
        EXPECT_EQ(data, compose::pattern(700));
        EXPECT_EQ(next_step(walk).kind, StepKind::Entry);
        EXPECT_EQ(next_step(walk).kind, StepKind::End);
    }

    fs::resize_file(dir.file("d"), 100);
    FileWindow window;
    ByteSource source = file_source(window, f);
    DestinationWalk walk;
    begin_walk(walk, source);
    WalkStep s = next_step(walk);
    EXPECT_EQ(s.kind, StepKind::ReadFailed);
    EXPECT_EQ(s.offset, 744u);  // the first entry's trailer
    std::size_t got = 0;
    EXPECT_NE(view_some(source, 60, 100, got), nullptr);
    EXPECT_EQ(got, 40u);  // what the file still holds
    close_plain(f);
}

// Only the names the test made; a temporary file left behind would show here.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

PlainError write_whole(const PlainDirectory& d, const char* name, bool replace, const std::string& text)
{
    PlainReplacement r;
    if (PlainError e = begin_replacement(d, name, replace, PlainFile{}, r)) return e;
    if (PlainError e = write_plain(r, text.data(), text.size())) {
        abandon_replacement(d, r);
        return e;
    }
    PlainBatch batch;
    if (PlainError e = finish_replacement(d, r, batch)) return e;
    std::string failed;
    return flush_batch(d, batch, failed);
}

TEST(q57PlainCreate, CreatesNewFilesAndReplacesOnlyWhenAsked)
{
    e2e::TempDir dir;
    PlainDirectory d;
    ASSERT_EQ(open_plain_directory(d, dir.path().c_str()), 0);
    EXPECT_EQ(write_whole(d, "new", false, "hello"), 0);
    EXPECT_EQ(dir.read("new"), "hello");
    EXPECT_EQ(write_whole(d, "new", false, "other"), PlainExists);
    EXPECT_EQ(dir.read("new"), "hello");
    EXPECT_EQ(write_whole(d, "new", true, "hi"), 0);
    EXPECT_EQ(dir.read("new"), "hi");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"new"});
    close_plain_directory(d);

    EXPECT_EQ(open_plain_directory(d, dir.file("missing").c_str()), ENOENT);
    dir.write("file", "x");
    EXPECT_EQ(open_plain_directory(d, dir.file("file").c_str()), ENOTDIR);
    // A directory just made is never one that a link took the place of.
    dir.mkdir("made");
    ASSERT_EQ(::symlink("made", dir.file("link").c_str()), 0);
    EXPECT_EQ(open_plain_directory(d, dir.file("link").c_str()), 0);
    close_plain_directory(d);
    EXPECT_NE(open_plain_directory(d, dir.file("link").c_str(), true), 0);
    EXPECT_EQ(open_plain_directory(d, dir.file("made").c_str(), true), 0);
    close_plain_directory(d);
}

// Replacing files wait in their batch under temporary names: the old files stay until the
// batch is flushed, and a batch given up leaves only the old files.
TEST(q57PlainCreate, ABatchReplacesOnlyWhenFlushedAndLeavesNothingWhenGivenUp)
{
    e2e::TempDir dir;
    PlainDirectory d;
    ASSERT_EQ(open_plain_directory(d, dir.path().c_str()), 0);
    for (bool flushed : {true, false}) {
        SCOPED_TRACE(flushed ? "flushed" : "given up");
        dir.write("a", "old a");
        dir.write("b", "old b");
        PlainBatch batch;
        for (const char* name : {"a", "b"}) {
            PlainReplacement r;
            ASSERT_EQ(begin_replacement(d, name, true, PlainFile{}, r), 0);
            ASSERT_EQ(write_plain(r, "new", 3), 0);
            ASSERT_EQ(finish_replacement(d, r, batch), 0);
        }
        EXPECT_EQ(batch.files.size(), 2u);
        EXPECT_EQ(batch.bytes, 6u);
        EXPECT_EQ(dir.read("a"), "old a");
        std::string failed;
        if (flushed) EXPECT_EQ(flush_batch(d, batch, failed), 0);
        else abandon_batch(d, batch);
        EXPECT_TRUE(batch.files.empty());
        EXPECT_EQ(dir.read("a"), flushed ? "new" : "old a");
        EXPECT_EQ(dir.read("b"), flushed ? "new" : "old b");
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a", "b"}));
    }
    close_plain_directory(d);
}

// Until it is finished a replacement is invisible: the old file keeps its bytes, a hard
// link to it keeps them even after, and a replacement given up leaves nothing behind.
TEST(q57PlainCreate, ReplacesOnlyWhenCompleteAndNeverThroughAnotherName)
{
    e2e::TempDir dir;
    dir.write("old", "old bytes");
    ASSERT_EQ(::link(dir.file("old").c_str(), dir.file("other").c_str()), 0);
    PlainDirectory d;
    ASSERT_EQ(open_plain_directory(d, dir.path().c_str()), 0);

    PlainReplacement r;
    ASSERT_EQ(begin_replacement(d, "old", true, PlainFile{}, r), 0);
    EXPECT_EQ(write_plain(r, "new", 3), 0);
    EXPECT_EQ(dir.read("old"), "old bytes");
    abandon_replacement(d, r);
    EXPECT_EQ(dir.read("old"), "old bytes");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"old", "other"}));

    EXPECT_EQ(write_whole(d, "old", true, "new"), 0);
    EXPECT_EQ(dir.read("old"), "new");
    EXPECT_EQ(dir.read("other"), "old bytes");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"old", "other"}));

    // The file being read, under its own name or another, is never a target.
    PlainFile input;
    ASSERT_EQ(open_plain_input(input, dir.file("other").c_str()), 0);
    ASSERT_EQ(::link(dir.file("other").c_str(), dir.file("third").c_str()), 0);
    for (const char* name : {"other", "third"}) {
        for (bool replace : {false, true}) {
            SCOPED_TRACE(std::string(name) + (replace ? " replace" : ""));
            EXPECT_EQ(begin_replacement(d, name, replace, input, r), PlainIsInput);
            EXPECT_EQ(r.file.handle, -1);
        }
    }
    EXPECT_EQ(begin_replacement(d, "old", true, input, r), 0);
    abandon_replacement(d, r);
    close_plain(input);
    EXPECT_EQ(dir.read("other"), "old bytes");
    close_plain_directory(d);
}

// A name that is a link, a FIFO or a directory is never written through, with or without
// replacing; the open must not wait for a FIFO reader.
TEST(q57PlainCreate, NeverWritesThroughLinksOrIntoSpecialFiles)
{
    DIROZEVI_NEEDS(posix);
    e2e::TempDir dir;
    dir.write("target", "keep");
    fs::create_symlink(dir.file("target"), dir.file("link"));
    fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_directory(dir.file("sub"));

    PlainDirectory d;
    ASSERT_EQ(open_plain_directory(d, dir.path().c_str()), 0);
    struct Row {
        const char* name;
        bool replace;
        PlainError expected;
    };
    const Row rows[] = {
        {"link", false, PlainExists},     {"link", true, PlainSymlink}, {"dangling", false, PlainExists},
        {"dangling", true, PlainSymlink}, {"fifo", false, PlainExists}, {"fifo", true, PlainNotRegular},
        {"sub", false, PlainExists},      {"sub", true, EISDIR},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.replace ? " replace" : ""));
        PlainReplacement f;
        PlainError got = begin_replacement(d, r.name, r.replace, PlainFile{}, f);
        EXPECT_EQ(got, r.expected) << plain_error_text(got);
        EXPECT_EQ(f.file.handle, -1);
    }
    EXPECT_EQ(dir.read("target"), "keep");
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"dangling", "fifo", "link", "sub", "target"}));
    close_plain_directory(d);
}

TEST(q57PlainErrorText, NamesOurCodesAndTheHosts)
{
    EXPECT_EQ(plain_error_text(PlainNotRegular), "not a regular file");
    EXPECT_FALSE(plain_error_text(ENOENT).empty());
    EXPECT_NE(plain_error_text(ENOENT), plain_error_text(EACCES));
}

}  // namespace
