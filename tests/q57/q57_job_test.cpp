// q57 on destinations that dirozevi writes: they list and verify, every damage or cut is
// caught, and extraction gives the sources back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "q57_run.h"

namespace {

using q57test::contains;
using q57test::q57;

struct SourceFile {
    std::string stem;  // on the command line; the file on disk is its upper case + ".QDX"
    std::string bytes;
};

// Writes each source as its stem in upper case + ".QDX", as a user of the old system would.
void write_sources(const e2e::TempDir& dir, const std::vector<SourceFile>& sources)
{
    for (const SourceFile& s : sources) {
        std::string upper = s.stem;
        // The cast to unsigned char matters because std::toupper is undefined for negative values
        // other than EOF, which a plain char may hold.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        dir.write(upper + ".QDX", s.bytes);
    }
}

// Runs "dirozevi =out <args...>" and returns out.Q57; empty (with a failure) if it fails.
// source_date_epoch, when given, pins the conversion stamps.
std::string run_dirozevi(const e2e::TempDir& dir, const std::vector<std::string>& args,
                         const std::string& source_date_epoch = "")
{
    e2e::Run run;
    run.args = {"=out"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    if (!source_date_epoch.empty()) run.env = {{"SOURCE_DATE_EPOCH", source_date_epoch}};
    e2e::Result r = e2e::run(dir, run);
    if (r.exit_code != 0) {
        ADD_FAILURE() << "dirozevi failed with " << r.exit_code << ":\n" << r.out << r.err;
        // The failure is only recorded here and the caller runs on, so tests check for an empty
        // result before computing offsets in it.
        return {};
    }
    return dir.read("out.Q57");
}

// The stems go on the command line in the order of the vector, and the tests that compute offsets
// rely on the entries being stored in that order. No epoch is passed, so the conversion stamps are
// not pinned and no caller may compare them.
std::string convert(const e2e::TempDir& dir, const std::vector<SourceFile>& sources)
{
    write_sources(dir, sources);
    std::vector<std::string> stems;
    for (const SourceFile& s : sources) stems.push_back(s.stem);
    return run_dirozevi(dir, stems);
}

TEST(q57Job, TheWorkedExampleListsAndVerifies)
{
    e2e::TempDir dir;
    write_sources(dir, {{"prog1", e2e::random_bytes(1235, 7)}});
    dir.set_mtime("PROG1.QDX", 1992, 10, 9, 14, 35, 0, "UTC");
    // 1992-10-10 09:05:00 UTC.
    std::string dest = run_dirozevi(dir, {"version-1.7", "prog1"}, "718707900");
    // The odd source of 1235 bytes is padded to 1236; with its 44-byte descriptor and 4-byte
    // trailer that makes 1284, and the end block adds 44.
    ASSERT_EQ(dest.size(), 1284u + 44u);

    e2e::Result r = q57(dir, {"list", "out.Q57"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // 1236 bytes are two full pages of 512 and a last page of 212, hence 3 and 212. The length
    // shown includes the pad byte.
    std::string row = "prog1QDX          3   212      1236  1992-10-09 14:35  ";
    EXPECT_TRUE(contains(r.out, "\n" + row)) << r.out;
    EXPECT_TRUE(contains(r.out, row + "1992-10-10 09:05  1.7\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n1 entry, end block present\n")) << r.out;

    r = q57(dir, {"verify", "out.Q57"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "out.Q57: sound: 1 entry and the end block\n");
}

// A source dated before 1980 is stamped 1980-00-00 by the converter: no date to list.
TEST(q57Job, ASourceDatedBefore1980ListsWithoutADate)
{
    // q57_json below hands the listing to python3's JSON parser.
    DIROZEVI_NEEDS(python3);
    e2e::TempDir dir;
    write_sources(dir, {{"old", "abc"}});
    dir.set_mtime("OLD.QDX", 1975, 6, 1, 12, 0, 0, "UTC");
    ASSERT_FALSE(run_dirozevi(dir, {"old"}).empty());

    e2e::Result r = q57(dir, {"list", "out.Q57"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The three bytes of "abc" are padded to 4, which fill one page only in part, so the last page
    // length and the total are both 4.
    EXPECT_TRUE(contains(r.out, "\noldQDX            1     4         4  -                 ")) << r.out;
    r = q57test::q57_json(dir, "out.Q57");
    // The JSON keeps the raw words beside the null date and time: 40960 is 80 * 512, so its low
    // nine bits are zero.
    EXPECT_TRUE(contains(r.out,
                         "\"source_date\":null,\"source_time\":null,\"source_date_word\":40960,"
                         "\"source_time_word\":0,"))
        << r.out;
}

// One row per rule, each a single change to a real destination of two entries.
TEST(q57Job, EachSingleRuleCorruptionFailsVerifyNamingTheRule)
{
    e2e::TempDir dir;
    std::string dest = convert(dir, {{"a", e2e::random_bytes(600, 1)}, {"b", e2e::random_bytes(3, 2)}});
    ASSERT_FALSE(dest.empty());
    // Entry a takes 44 + 600 + 4 bytes, so b starts at 648. The 3 bytes of b are padded to 4,
    // which puts the end block at 648 + 44 + 4 + 4 = 700 and the file size at 744.
    const std::size_t second = 44 + 600 + 4;
    const std::size_t end = second + 44 + 4 + 4;
    ASSERT_EQ(dest.size(), end + 44);

    enum Change { Word, Byte, Append };
    struct Row {
        const char* rule;
        // Both the place of the change and the offset that verify must report, counted from the
        // start of the file. The reserved rows therefore expect the changed word's offset, not the
        // start of the field.
        std::size_t at;
        Change change;
        // Word writes the full 16 bits; Byte and Append use only the low 8.
        std::uint16_t value;
    };
    const Row rows[] = {
        {"descriptor_length", second + compose::offset::descriptor_length, Word, 40},
        {"page_count", second + compose::offset::page_count, Word, 0},
        {"page_size", second + compose::offset::page_size, Word, 511},
        {"last_page_length", second + compose::offset::last_page_length, Word, 5},
        {"segment_kind", second + compose::offset::segment_kind, Word, 0},
        {"reserved1", second + compose::offset::reserved1 + 2, Word, 0x0100},
        {"reserved2", second + compose::offset::reserved2 + 2, Word, 0x0001},
        {"entry_trailer", 44 + 600, Byte, 0xFF},
        {"end_block", end + 20, Byte, 0x20},
        {"nothing_after_end", end + 44, Append, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        // Starting again from the intact destination keeps the rows independent, so no earlier
        // damage can be what verify reports.
        std::string bad = dest;
        if (row.change == Word) compose::put_word(bad, row.at, row.value);
        if (row.change == Byte) bad[row.at] = static_cast<char>(row.value);
        // The last row's offset is the old file size, 744, which is exactly where the appended
        // byte lands.
        if (row.change == Append) bad.push_back(static_cast<char>(row.value));
        dir.write("bad.Q57", bad);
        e2e::Result r = q57(dir, {"verify", "bad.Q57"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, "unsound at offset " + std::to_string(row.at))) << r.err;
        EXPECT_TRUE(contains(r.err, std::string("[") + row.rule + "]")) << r.err;
    }
}

TEST(q57Job, ADestinationCutAtAnyByteIsNeverSound)
{
    DIROZEVI_NEEDS(bulk);
    e2e::TempDir dir;
    std::string dest = convert(
        dir, {{"a", e2e::random_bytes(1, 3)}, {"b", e2e::random_bytes(3, 4)}, {"c", e2e::random_bytes(600, 5)}});
    ASSERT_FALSE(dest.empty());
    // Lengths run from 0, the empty file, to one byte short of the whole. The sources are padded
    // to 2, 4 and 600 bytes, so the destination has 50 + 52 + 648 + 44 = 794 bytes and gives 794
    // cuts. They are written before the threads start, which then only run verify on them.
    for (std::size_t n = 0; n < dest.size(); ++n) dir.write("cut" + std::to_string(n), dest.substr(0, n));

    // One slot per cut lets the threads store results without a lock, since no two of them handle
    // the same n.
    std::vector<std::string> failures(dest.size());
    // Worker w takes w, w + workers and so on: of 8 workers, number 3 checks cuts 3, 11, 19.
    auto check = [&](std::size_t first, std::size_t step) {
        for (std::size_t n = first; n < dest.size(); n += step) {
            e2e::Result r = q57(dir, {"verify", "cut" + std::to_string(n)});
            bool reported = contains(r.err, "incomplete") || contains(r.err, "unsound");
            if (r.exit_code != 1 || !reported || !r.out.empty())
                failures[n] = "cut at " + std::to_string(n) + ": exit " + std::to_string(r.exit_code) + " " + r.err;
        }
    };
    // hardware_concurrency may return 0; without the lower bound no thread would start and the
    // test would pass with nothing checked.
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(check, w, workers);
    // The joins must come before the results are read, and before the locals that check captures
    // by reference go away.
    for (std::thread& t : threads) t.join();
    for (const std::string& f : failures) EXPECT_TRUE(f.empty()) << f;
}

// Even lengths come back exactly as stored; odd ones whose last byte is not zero with
// --strip-pad.
TEST(q57Job, ExtractAfterConversionGivesBackEverySource)
{
    // These lengths sit on and beside the 512-byte page boundaries, and the last two exceed what
    // 16 bits can count.
    std::vector<std::size_t> lengths = {1, 2, 511, 512, 513, 1024, 1025, 70000, 70001};
    std::uint32_t seed = 99;
    // The mask undoes the sign extension of a negative char, so the factor is 0 to 255 and the
    // length 1 to 9436, never zero. An even factor gives an odd length.
    for (int i = 0; i < 12; ++i) lengths.push_back(1 + (e2e::random_bytes(2, seed++)[0] & 0xFF) * 37);
    std::vector<SourceFile> sources;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        std::string bytes = e2e::random_bytes(lengths[i], seed++);
        // The stripped copy is only expected to match when an odd source ends in a nonzero byte,
        // so a random final zero is replaced.
        if (bytes.size() % 2 != 0 && bytes.back() == '\0') bytes.back() = '\x01';
        if (i == 1) bytes.back() = '\0';  // an even source ending in zero is kept too
        sources.push_back({std::string("s").append(std::to_string(i)), bytes});  // GCC 12 -O3 -Wrestrict
    }
    e2e::TempDir dir;
    ASSERT_FALSE(convert(dir, sources).empty());
    dir.mkdir("plain");
    dir.mkdir("stripped");

    e2e::Result r = q57(dir, {"extract", "out.Q57", "plain"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = q57(dir, {"extract", "--strip-pad", "out.Q57", "stripped"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const SourceFile& s : sources) {
        SCOPED_TRACE(s.stem + " of " + std::to_string(s.bytes.size()));
        std::string name = s.stem + "QDX";
        // A source of 513 bytes is stored as 514, so its plain copy would be one byte too long and
        // the stripped one is compared. Even sources have no pad and are compared unstripped,
        // including the one that ends in zero.
        std::string back = dir.read((s.bytes.size() % 2 == 0 ? "plain/" : "stripped/") + name);
        EXPECT_TRUE(e2e::bytes_equal(s.bytes, back));
    }

    r = q57(dir, {"list", "out.Q57"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.out, "\n" + std::to_string(sources.size()) + " entries, end block present\n"));
}

}  // namespace
