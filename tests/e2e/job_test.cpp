// The normal job end to end: console text, destination bytes, destination names,
// descriptor fields, and the refusals that protect the user's files.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/compose_destination.h"
#include "e2e/console_texts.h"
#include "e2e/harness.h"

namespace {

using compose::word_at;
using e2e::Banner;
using e2e::crlf;
using e2e::EndOfJob;
using e2e::Item;
using e2e::ItemKind;
using e2e::job;
using e2e::progress;
using e2e::TempDir;

using compose::DescriptorBytes;
using compose::PageBytes;
using compose::TrailerBytes;
namespace offset = compose::offset;

// Runs whole jobs on small source files and checks the console text, the exit code and the
// destination left on disk. A destination is a run of entries, each a 44-byte descriptor, the page
// data and four zero bytes, closed by this all-zero block of descriptor size. pieces() walks that
// layout so that tests can look at single descriptors, and masked() blanks the conversion stamps
// so that destinations written at different moments can be compared. Larger tests are tables of
// rows: the arguments and files go in, and the expected names, numbers or messages stand beside
// them.
const std::string EndBlock(DescriptorBytes, '\0');

// Both members are copies, so a Piece stays valid after the destination string it came from is
// gone; callers pass the temporary that dir.read() returns.
struct Piece {
    std::string descriptor;
    std::string data;  // the pages with the pad byte, last_page_length bytes in the last page
};

// Splits a destination into its entries, by the encoder's layout; anything malformed fails
// the test.
std::vector<Piece> pieces(std::string_view dest)
{
    std::vector<Piece> out;
    std::size_t at = 0;
    for (;;) {
        // The subtraction cannot wrap: at starts at 0 and moves on only after the check below has
        // shown that the whole entry lies within dest.
        if (dest.size() - at < DescriptorBytes) {
            ADD_FAILURE() << "destination cut short at byte " << at;
            return out;
        }
        std::string_view d = dest.substr(at, DescriptorBytes);
        // An entry cannot be taken for the end block, since its descriptor starts with its own
        // length, which is not zero.
        if (d == EndBlock) {
            EXPECT_EQ(at + DescriptorBytes, dest.size()) << "bytes after the end block";
            return out;
        }
        EXPECT_EQ(word_at(d, offset::descriptor_length), DescriptorBytes) << "entry at byte " << at;
        std::size_t pages = word_at(d, offset::page_count);
        // Every page but the last is full: 3 pages with 212 bytes in the last give 512 * 2 + 212 =
        // 1236. For 0 pages the unsigned result wraps, so the next line tests the page count
        // before it uses the length.
        std::size_t length = PageBytes * (pages - 1) + word_at(d, offset::last_page_length);
        if (pages == 0 || at + DescriptorBytes + length + TrailerBytes > dest.size()) {
            ADD_FAILURE() << "entry at byte " << at << " runs past the end";
            return out;
        }
        out.push_back({std::string(d), std::string(dest.substr(at + DescriptorBytes, length))});
        EXPECT_EQ(dest.substr(at + DescriptorBytes + length, TrailerBytes), std::string(TrailerBytes, '\0'))
            << "entry at byte " << at;
        // For the 1236 bytes above, the next entry or the end block starts 44 + 1236 + 4 = 1284
        // bytes further on.
        at += DescriptorBytes + length + TrailerBytes;
    }
}

// The segment name field of a descriptor.
std::string segment_name(std::string_view descriptor)
{
    // The field is padded with blanks to 12 characters, so expected values carry the blanks too,
    // as in "prog1QDX    ".
    return std::string(descriptor.substr(offset::segment_name, 12));
}

// The destination with every conversion stamp zeroed: the rest does not depend on the clock.
std::string masked(const std::string& dest) { return compose::masked(dest, compose::descriptor_offsets(dest)); }

TEST(Job, WorkedExampleGivesExactConsoleAndBytes)
{
    TempDir dir;
    // 1235 bytes are two full pages and 211 bytes, an odd rest, so this one source covers both the
    // page count and the pad byte.
    const std::string source = e2e::random_bytes(1235, 1);
    dir.write("prog1.QDX", source);
    dir.set_mtime("prog1.QDX", 1992, 10, 9, 14, 35, 0, "UTC");
    e2e::Run r = job({"=out", "version-1.7", "prog1"});
    // The conversion moment, 1992-10-10 09:05:00 UTC, pinned without a faked clock; the
    // clock's own path is the next test's.
    r.env = {{"SOURCE_DATE_EPOCH", "718707900"}};

    e2e::Result res = e2e::run(dir, r);

    const std::string line = "   Converting:    prog1.QDX Length:     1235 Pages:    3 Lastpage:  211";
    EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", line}) + EndOfJob, res.out));
    // The progress line as printed: fields of fixed width, 71 characters in all.
    const std::size_t line_start = Banner.size() + 4;
    // The 4 added to the banner's size skips two line ends: the banner's own and that of the empty
    // line after it.
    EXPECT_EQ(res.out.find("\r\n", line_start) - line_start, 71u) << res.out;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.exit_code, 0);
    // Words are stored high byte first. 0x002C is the descriptor's length, 44, and 0x0003 the page
    // count. 0x00D4 is 212, the last page made even, while the console shows the true 211. The
    // source date 0xB949 is 92 * 512 + 10 * 32 + 9 for 1992-10-09, and its time 0x03A3 is 14 * 64
    // + 35. The last word set, 0x0107, is version 1.7.
    const unsigned char head[44] = {0x00, 0x2C, 0x00, 0x03, 0x02, 0x00, 0x00, 0xD4, 0x00, 0x06, 0x70,
                                    0x72, 0x6F, 0x67, 0x31, 0x51, 0x44, 0x58, 0x20, 0x20, 0x20, 0x20,
                                    0xB9, 0x4A, 0x02, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0xB9, 0x49, 0x03, 0xA3, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00};
    // The length 44 is given because head holds zero bytes, the first at its very start. The
    // single NUL after the source is the pad byte; the four that follow close the entry.
    const std::string entry =
        std::string(reinterpret_cast<const char*>(head), 44) + source + '\0' + std::string(4, '\0');
    const std::string dest = dir.read("out.Q57");
    EXPECT_TRUE(e2e::bytes_equal(entry + EndBlock, dest));
    // Descriptor, three pages with the last made even, four zero bytes, the end block.
    EXPECT_EQ(dest.size(), 44 + 2 * 512 + 212 + 4 + 44u);
}

TEST(Job, StampsArePackedFromTheClockAndTheSourceTime)
{
    DIROZEVI_NEEDS(faketime);
    struct Row {
        const char* clock;
        int year, month, day, hour, minute, second;  // of the source
        unsigned conversion_date, conversion_time, source_date, source_time;
    };
    // A date is (year - 1900) mod 128 * 512 + month * 32 + day, a time hour * 64 + minute; seconds
    // are dropped. So 2028 wraps to 0 and gives 0x0021, and 2107 wraps to 79 and gives 0x9F9F. A
    // source time before 1980 or after 2107 is not wrapped: it becomes date 0xA000 and time 0.
    const Row rows[] = {
        {"2028-01-01 00:00:00", 1980, 1, 1, 0, 0, 0, 0x0021, 0, 0xA021, 0},  // the 7-bit year wraps
        {"2027-12-31 23:59:59", 2107, 12, 31, 23, 59, 59, 0xFF9F, 0x05FB, 0x9F9F, 0x05FB},
        {"1992-10-10 09:05:00", 1979, 12, 31, 23, 59, 59, 0xB94A, 0x0245, 0xA000, 0},
        {"1992-10-10 09:05:00", 2108, 1, 1, 0, 0, 0, 0xB94A, 0x0245, 0xA000, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.year);
        TempDir dir;
        dir.write("a.x", "abc");
        dir.set_mtime("a.x", row.year, row.month, row.day, row.hour, row.minute, row.second, "America/New_York");
        e2e::Run r = job({"=out", "a.x"});
        // The zone must be the one that set_mtime used, so that the row's figures come back
        // unchanged. Read in UTC, midnight in New York on 1980-01-01 would be 05:00.
        r.env = {{"TZ", "America/New_York"}};
        r.faketime = row.clock;

        e2e::Result res = e2e::run(dir, r);

        EXPECT_EQ(res.exit_code, 0) << res.out;
        const std::string dest = dir.read("out.Q57");
        // The words below reach up to byte 37, so a destination that is too short has to end the
        // test here.
        ASSERT_GE(dest.size(), 44u);
        EXPECT_EQ(word_at(dest, 22), row.conversion_date);
        EXPECT_EQ(word_at(dest, 24), row.conversion_time);
        EXPECT_EQ(word_at(dest, 34), row.source_date);
        EXPECT_EQ(word_at(dest, 36), row.source_time);
    }
}

TEST(Job, PagesPadAndFieldsFollowEachSourceSize)
{
    struct Row {
        const char* name;
        std::size_t size;
        unsigned pages, last, last_even;
    };
    // The console reports the true length of the last page, the descriptor the even one: 513 bytes
    // are 2 pages with 1 byte, stored as 2. A source of exactly 512 bytes fills one page and
    // starts no second. 5000 is 9 * 512 + 392, hence 10 pages.
    const Row rows[] = {
        {"one.x", 1, 1, 1, 2},    {"odd.x", 511, 1, 511, 512},  {"page.x", 512, 1, 512, 512},
        {"more.x", 513, 2, 1, 2}, {"two.x", 1024, 2, 512, 512}, {"many.x", 5000, 10, 392, 392},
    };
    TempDir dir;
    // The version entry stands before the sources and so applies to all of them; it is the 0x0205
    // given to each composed source below.
    std::vector<std::string> args = {"=out", "version-2-5"};
    std::vector<std::string> lines = {Banner, ""};
    std::vector<compose::Source> sources;
    std::uint32_t seed = 10;
    for (const Row& row : rows) {
        // Each source gets its own seed, so entries with swapped or repeated data would show up in
        // the comparison.
        const std::string data = e2e::random_bytes(row.size, seed++);
        dir.write(row.name, data);
        dir.set_mtime(row.name, 2001, 2, 3, 4, 5, 6, "UTC");
        args.push_back(row.name);
        lines.push_back(progress(row.name, static_cast<long>(row.size), row.pages, row.last));
        std::string name = row.name;
        // The segment name leaves out the first dot: one.x becomes onex.
        name.erase(name.find('.'), 1);
        // 2001-02-03 packs to 101*512 + 2*32 + 3, 04:05 to 4*64 + 5.
        sources.push_back({name, {data.begin(), data.end()}, 51779, 261, 0x0205});
    }
    // The conversion stamp left zero, to compare with masked() output.
    const compose::Destination composed = compose::destination_of(sources, true, 0, 0);
    const std::string expected = compose::text_of(composed.bytes);
    // Ties the composed bytes to the figures in the table before they serve as the expectation.
    // For odd.x the entry takes 44 + 512 + 4 = 560 bytes.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::size_t at = composed.entry_offsets[i];
        EXPECT_EQ(word_at(expected, at + compose::offset::page_count), rows[i].pages);
        EXPECT_EQ(word_at(expected, at + compose::offset::last_page_length), rows[i].last_even);
        EXPECT_EQ(composed.entry_ends[i] - at, 44 + rows[i].last_even + 512 * (rows[i].pages - 1) + 4);
    }

    e2e::Result res = e2e::run(dir, job(args));

    std::string out_text;
    for (const std::string& l : lines) out_text += l + "\r\n";
    out_text += EndOfJob;
    EXPECT_TRUE(e2e::bytes_equal(out_text, res.out));
    EXPECT_EQ(res.exit_code, 0);
    const std::string dest = dir.read("out.Q57");
    EXPECT_TRUE(e2e::bytes_equal(expected, masked(dest)));
    // One conversion stamp for the whole job.
    std::vector<Piece> got = pieces(dest);
    // Bytes 22 to 25 hold the conversion date and time. With no pieces the loop body does not run,
    // so front() is not called on an empty vector.
    for (const Piece& p : got) EXPECT_EQ(p.descriptor.substr(22, 4), got.front().descriptor.substr(22, 4));
}

TEST(Job, EmptyCommandLineShowsHelpAndCreatesNothing)
{
    const std::string help = crlf({Banner, ""}) + e2e::HelpText + crlf({"! Specify parameters"});
    // Arguments of blanks and control characters hold no parameter either.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"", " \t\r\n"}}) {
        SCOPED_TRACE(args.size());
        TempDir dir;
        e2e::Result res = e2e::run(dir, job(args));
        EXPECT_TRUE(e2e::bytes_equal(help, res.out));
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(res.exit_code, 1);
        // Unlike a job that has parameters but no sources, which still writes a destination, this
        // one must leave the directory empty.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(Job, JobWithoutSourcesWritesOnlyTheEndBlock)
{
    // Version entries and ignored options count as parameters but not as sources, so the job runs
    // to its end and writes 44 zero bytes.
    const std::vector<std::string> jobs[] = {
        {"=out"},
        {"=out", "version-1-2", "VERSION-3"},
        {"/x", "=out", "/?"},
    };
    for (const std::vector<std::string>& args : jobs) {
        SCOPED_TRACE(args.size());
        TempDir dir;
        e2e::Result res = e2e::run(dir, job(args));
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + EndOfJob, res.out));
        EXPECT_EQ(res.exit_code, 0);
        EXPECT_TRUE(e2e::bytes_equal(EndBlock, dir.read("out.Q57")));
        EXPECT_EQ(dir.files(), std::set<std::string>{"out.Q57"});
    }
}

TEST(Job, ExistingDestinationIsEmptiedNotExtended)
{
    TempDir dir;
    dir.write("a.x", e2e::random_bytes(700, 2));
    dir.write("b.x", e2e::random_bytes(3, 3));
    // The old file is longer than the new contents, so old bytes left at the end would show in the
    // size.
    dir.write("out.Q57", e2e::random_bytes(5000, 4));

    e2e::Result first = e2e::run(dir, job({"=out", "a.x", "b.x"}));
    const std::string once = dir.read("out.Q57");
    e2e::Result second = e2e::run(dir, job({"=out", "a.x", "b.x"}));
    const std::string twice = dir.read("out.Q57");

    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(second.exit_code, 0);
    // The 700 bytes are even and need no pad, the 3 bytes take one: 748 + 52 + 44 = 844. Appending
    // would have given more than the 5000 bytes already there.
    EXPECT_EQ(once.size(), (44 + 700 + 4) + (44 + 4 + 4) + 44u);
    // The clock may move on between the two runs, so the stamps are masked on both sides.
    EXPECT_TRUE(e2e::bytes_equal(masked(once), masked(twice)));
}

TEST(Job, DestinationNameIsCompletedOrDerived)
{
    struct Row {
        std::vector<std::string> args;
        const char* created;
    };
    // The name part keeps 8 characters, so longername1 becomes longerna, and a name without a dot
    // gets .Q57, while a trailing dot asks for no extension. A given name is made lower case; the
    // default extension stays in capitals. The last "=" entry counts, and an empty one takes back
    // the name given before it. A name derived from a source drops the directory: src\prog1.qdx
    // gives prog1.Q57 in the working directory.
    const Row rows[] = {
        {{"=out", "a.x"}, "out.Q57"},
        {{"=out.bin", "a.x"}, "out.bin"},
        {{"=longername1", "a.x"}, "longerna.Q57"},
        {{"=OUT.Q57", "a.x"}, "out.q57"},
        {{"=out-x", "a.x"}, "out.Q57"},
        {{"=out.", "a.x"}, "out"},
        {{"=sub\\out", "a.x"}, "sub/out.Q57"},
        {{"=first", "=second", "a.x"}, "second.Q57"},
        {{"=first", "=", "a.x"}, "a.Q57"},
        {{"src\\prog1.qdx"}, "prog1.Q57"},
        {{"version-1-2", "sub\\b"}, "b.Q57"},
        {{"version-1-2"}, ".Q57"},
        {{"/x"}, ".Q57"},
        {{"version-1-2", "version-3-4"}, "version-.Q57"},
        {{"my.version-1", "a.x"}, "a.Q57"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.created);
        TempDir dir;
        dir.write("a.x", "a");
        dir.write("src/prog1.qdx", "p");
        dir.write("sub/b", "b");
        dir.write("my.version-1", "m");
        const std::set<std::string> before = dir.files();

        e2e::Result res = e2e::run(dir, job(row.args));

        EXPECT_EQ(res.exit_code, 0) << res.out;
        // Taking away the files that were there before leaves what the job made, which has to be
        // exactly one file.
        std::set<std::string> made = dir.files();
        for (const std::string& f : before) made.erase(f);
        EXPECT_EQ(made, std::set<std::string>{row.created});
    }
}

TEST(Job, SegmentNameAndProgressNameFollowTheResolvedName)
{
    DIROZEVI_NEEDS(posix_names);
    struct Row {
        const char* arg;
        std::vector<const char*> on_disk;
        const char* resolved;
        const char* segment_name;
    };
    // The segment name drops directory and drive, loses its first dot and is cut or padded to 12
    // characters. Only the first colon ends a drive, so a:b:c.d becomes b:cd. A name without an
    // extension is cut to 8 characters and tried with .QDX first, then without it; a trailing dot,
    // as in "prog1.", rules the .QDX out.
    const Row rows[] = {
        {"src\\prog1", {"src/prog1.QDX"}, "src\\prog1.QDX", "prog1QDX    "},
        {"d:prog2.txt", {"prog2.txt"}, "d:prog2.txt", "prog2txt    "},
        {"x.y.z", {"x.y.z"}, "x.y.z", "xy.z        "},
        {"data", {"data"}, "data", "data        "},
        {"verylongname.extension", {"verylongname.extension"}, "verylongname.extension", "verylongname"},
        {"abcdefghij", {"abcdefgh.QDX"}, "abcdefgh.QDX", "abcdefghQDX "},
        {"abcdefghij", {"abcdefgh"}, "abcdefgh", "abcdefgh    "},
        {"prog1", {"prog1", "prog1.QDX"}, "prog1.QDX", "prog1QDX    "},
        {"prog1.", {"prog1"}, "prog1.", "prog1       "},
        {"sub.d\\file", {"sub.d/file"}, "sub.d\\file", "file        "},
        {"a:b:c.d", {"b:c.d"}, "a:b:c.d", "b:cd        "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        TempDir dir;
        // All files hold the same 3 bytes, so it is the name on the progress line that tells which
        // one was chosen.
        for (const char* f : row.on_disk) dir.write(f, "xyz");

        e2e::Result res = e2e::run(dir, job({"=out", row.arg}));

        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", progress(row.resolved, 3, 1, 3)}) + EndOfJob, res.out));
        std::vector<Piece> got = pieces(dir.read("out.Q57"));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(segment_name(got[0].descriptor), row.segment_name);
    }
}

TEST(Job, VersionEntrySetsTheVersionWord)
{
    struct Row {
        const char* arg;
        unsigned version;
    };
    // The first number goes to the high byte, the second to the low byte, each reduced to 8 bits:
    // 300 is 0x12C and leaves 0x2C, -1 leaves 0xFF. A "$" marks hexadecimal. A part that is not a
    // number counts as 0: "1-2-3" splits at the first dash, and "2-3" is no number, hence 0x0100.
    // A dash goes before a dot as the separator, so "1.-2" splits into "1.", which counts as 0,
    // and "2".
    const Row rows[] = {
        {"version-1-7", 0x0107},
        {"version-1.7", 0x0107},
        {"VERSION-1-7", 0x0107},
        {"version-3", 0x0300},
        {"version-", 0},
        {"version-300-2", 0x2C02},
        {"version-1-2-3", 0x0100},
        {"version-x-5", 5},
        {"version-$1f-2", 0x1F02},
        {"version-1.-2", 2},
        {"version-+1-$FF", 0x01FF},
        {"version-257-256", 0x0100},
        {"version-1.2.3", 0x0100},
        {"version-$ffffffff", 0xFF00},
        {"version-2147483648", 0},
        {"version-1--1", 0x01FF},
    };
    // One directory serves all rows, because every job empties out.Q57 before it writes.
    TempDir dir;
    dir.write("a.x", "a");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        e2e::Result res = e2e::run(dir, job({"=out", row.arg, "a.x"}));
        EXPECT_EQ(res.exit_code, 0);
        std::vector<Piece> got = pieces(dir.read("out.Q57"));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(word_at(got[0].descriptor, offset::version), row.version);
    }
}

TEST(Job, VersionAppliesToTheSourcesAfterIt)
{
    TempDir dir;
    for (const char* f : {"a.x", "b.x", "c.x", "d.x"}) dir.write(f, f);

    e2e::Result res = e2e::run(dir, job({"=out", "a.x", "version-1-2", "b.x", "c.x", "version-2-0", "d.x"}));

    EXPECT_EQ(res.exit_code, 0);
    std::vector<unsigned> versions;
    for (const Piece& p : pieces(dir.read("out.Q57"))) versions.push_back(word_at(p.descriptor, offset::version));
    // a.x comes before any version entry and keeps 0; b.x and c.x share the first entry, and d.x
    // gets the second.
    EXPECT_EQ(versions, (std::vector<unsigned>{0, 0x0102, 0x0102, 0x0200}));
}

TEST(Job, NamesAreFoundWithoutRegardToCase)
{
    DIROZEVI_NEEDS(posix_names);
    struct Row {
        const char* what;
        std::vector<std::pair<const char*, const char*>> on_disk;  // name, content
        std::vector<std::string> args;
        const char* resolved;
        const char* content;
    };
    // The longest name a directory of this host holds, and one byte less, in the index.
    static const std::string longest(255, 'n');
    // The rows hold c_str() pointers into these two strings, so both must outlive the table.
    static const std::string shorter(254, 'M');
    // Parameters are made lower case before the search, so A.X looks for a.x, and the file of
    // exactly that name wins with "low". Without an exact match the first name in byte order is
    // taken: A.X before a.X, since capitals sort lower. The progress line shows the name as
    // searched, not as spelled on disk.
    const Row rows[] = {
        {"default extension", {{"PROG1.QDX", "one"}}, {"=out", "prog1"}, "prog1.QDX", "one"},
        {"beside the longest names",
         {{longest.c_str(), "no"}, {shorter.c_str(), "no"}, {"PROG.QDX", "yes"}},
         {"=out", "prog"},
         "prog.QDX",
         "yes"},
        {"directory and name",
         {{"SRC/Data.Bin", "two"}},
         {"=out", "sourcepath-src", "DATA.BIN"},
         "src\\data.bin",
         "two"},
        {"exact match wins", {{"A.X", "big"}, {"a.X", "mid"}, {"a.x", "low"}}, {"=out", "A.X"}, "a.x", "low"},
        {"first in byte order", {{"a.X", "mid"}, {"A.X", "big"}}, {"=out", "a.x"}, "a.x", "big"},
        {"Z, the last letter", {{"PROGZ.QDX", "zed"}}, {"=out", "PROGZ"}, "progz.QDX", "zed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        for (const auto& [name, content] : row.on_disk) dir.write(name, content);

        e2e::Result res = e2e::run(dir, job(row.args));

        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", progress(row.resolved, 3, 1, 3)}) + EndOfJob, res.out));
        std::vector<Piece> got = pieces(dir.read("out.Q57"));
        ASSERT_EQ(got.size(), 1u);
        // The 3 bytes of content are followed by a pad byte, so only the first 3 are compared.
        EXPECT_EQ(got[0].data.substr(0, 3), row.content);
    }
}

TEST(Job, ExistingDestinationOfOtherCaseIsTheOneEmptied)
{
    TempDir dir;
    dir.write("PROG1.QDX", "abc");
    // "=out" is completed to out.Q57, which matches this file but for case. On a host that tells
    // case apart, a second file would appear in the listing below if the match failed.
    dir.write("OUT.Q57", "old contents");

    e2e::Result res = e2e::run(dir, job({"=out", "prog1"}));

    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(dir.files(), (std::set<std::string>{"OUT.Q57", "PROG1.QDX"}));
    std::vector<Piece> got = pieces(dir.read("OUT.Q57"));
    ASSERT_EQ(got.size(), 1u);
    // The segment name comes from the parameter in lower case, not from the capitals on disk.
    EXPECT_EQ(segment_name(got[0].descriptor), "prog1QDX    ");
}

TEST(Job, SourceOfMaximalPageCountConverts)
{
    const off_t max_size = 65535L * 512;  // the most that a 16-bit page count describes
    TempDir dir;
    dir.write("big.dat", "");
    // Growing the file with truncate writes no data; the added bytes read as zeros.
    ASSERT_EQ(::truncate(dir.file("big.dat").c_str(), max_size), 0);

    e2e::Result res = e2e::run(dir, job({"=out", "big.dat"}));

    EXPECT_TRUE(e2e::bytes_equal(
        crlf({Banner, "", "   Converting:      big.dat Length: 33553920 Pages: 65535 Lastpage:  512"}) + EndOfJob,
        res.out));
    EXPECT_EQ(res.exit_code, 0);
    const std::string dest = dir.read("out.Q57");
    ASSERT_EQ(dest.size(), 44 + static_cast<std::size_t>(max_size) + 4 + 44);
    EXPECT_EQ(word_at(dest, 2), 65535u);
    EXPECT_EQ(word_at(dest, 6), 512u);
    // The source is all zeros, as are the closing bytes and the end block, so nothing but zeros
    // may follow the one descriptor.
    EXPECT_EQ(dest.find_first_not_of('\0', 44), std::string::npos);
}

TEST(Job, SourceTooLargeForTheDescriptorIsRefusedBeforeItsEntry)
{
    TempDir dir;
    dir.write("a.x", "abc");
    dir.write("big.dat", "");
    // One byte more needs page 65536, which 16 bits cannot hold.
    ASSERT_EQ(::truncate(dir.file("big.dat").c_str(), 65535L * 512 + 1), 0);

    e2e::Result res = e2e::run(dir, job({"=out", "a.x", "big.dat"}));

    EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", progress("a.x", 3, 1, 3), "*** File too large: big.dat"}), res.out));
    EXPECT_EQ(res.exit_code, 100);
    // Only the complete entry of a.x: nothing of big.dat, no end block.
    const std::string dest = dir.read("out.Q57");
    // The 3 bytes of a.x are padded to 4, giving 52 bytes. pieces() cannot be used here, since it
    // reports a destination without an end block as a failure.
    EXPECT_EQ(dest.size(), 44 + 4 + 4u);
    EXPECT_EQ(segment_name(dest), "ax          ");
}

TEST(Job, DestinationThatIsAnInputIsRefusedBeforeCreation)
{
    DIROZEVI_NEEDS(posix_host);
    const Item prog1{ItemKind::File, "PROG1.QDX", "program"};
    const Item a{ItemKind::File, "a.q57", "data"};
    struct Row {
        std::vector<std::string> args;
        std::string out;
        int exit_code;
        std::vector<Item> there;  // each kept as it is, and nothing made beside them
    };
    // What counts is the file, not its spelling: another case, a symbolic link, a hard link or a
    // way round through sub\.. all lead to the same input. Parameter files are inputs as well,
    // also one named inside another, such as inner.par.
    const Row rows[] = {
        {{"=prog1.qdx", "prog1"}, "*** Destination is an input file: prog1.qdx", 5, {prog1}},
        {{"=a", "a.q57"}, "*** Destination is an input file: a.Q57", 5, {a}},
        {{"=LIST.TXT", "paramin-list.txt"},
         "*** Destination is an input file: list.txt",
         5,
         {prog1, {ItemKind::File, "list.txt", "prog1"}}},
        {{"paramin-outer.par", "=inner.par"},
         "*** Destination is an input file: inner.par",
         5,
         {a, {ItemKind::File, "outer.par", "paramin-inner.par"}, {ItemKind::File, "inner.par", "a.q57"}}},
        {{"=link.bin", "a.q57"},
         "*** Destination is an input file: link.bin",
         5,
         {a, {ItemKind::Symlink, "link.bin", "a.q57"}}},
        {{"=hard.bin", "a.q57"},
         "*** Destination is an input file: hard.bin",
         5,
         {a, {ItemKind::HardLink, "hard.bin", "a.q57"}}},
        {{"=sub\\..\\prog1.qdx", "prog1"},
         "*** Destination is an input file: sub\\..\\prog1.qdx",
         5,
         {prog1, {ItemKind::Directory, "sub"}}},
        // The source check comes first.
        {{"=prog1.qdx", "prog1", "missing"}, "*** File does not exist: missing", 2, {prog1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.out);
        TempDir dir;
        // In the link rows the target stands before the link, since a hard link can only be made
        // to a file that exists.
        e2e::make_items(dir, row.there);
        const std::set<std::string> before = dir.files();

        e2e::Result res = e2e::run(dir, job(row.args));

        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", row.out}), res.out));
        EXPECT_EQ(res.exit_code, row.exit_code);
        for (const Item& item : row.there) {
            // Links and directories have no bytes of their own to compare; a link's target is
            // listed as a file and is checked there.
            if (item.kind == ItemKind::File) {
                EXPECT_EQ(dir.read(item.name), item.bytes) << item.name;
            }
        }
        EXPECT_EQ(dir.files(), before);
    }
}

TEST(Job, DestinationThatCannotBeCreatedGivesTheIoReport)
{
    DIROZEVI_NEEDS(posix_host);
    struct Row {
        const char* arg;
        int code;
        const char* report;
    };
    // The exit code is the number in the report. A file used as a directory, as in a.x\out, counts
    // as a path not found; a directory or a pipe in the destination's place is an access denied.
    const Row rows[] = {
        {"=nodir\\out", 3, "**  File I/O Error 3   Path not found\r\n File nodir\\out.Q57\r\n"},
        {"=a.x\\out", 3, "**  File I/O Error 3   Path not found\r\n File a.x\\out.Q57\r\n"},
        {"=dd", 5, "**  File I/O Error 5   File access denied\r\n File dd.Q57\r\n"},
        {"=ff", 5, "**  File I/O Error 5   File access denied\r\n File ff.Q57\r\n"},  // never waited on
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        TempDir dir;
        dir.write("a.x", "abc");
        dir.mkdir("dd.Q57");
        // Opening a pipe for writing normally blocks until a reader comes, and none does here; the
        // timed_out check below would catch such a wait.
        dir.mkfifo("ff.Q57");

        e2e::Result res = e2e::run(dir, job({row.arg, "a.x"}));

        EXPECT_FALSE(res.timed_out);
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + "\r\n" + row.report + " Program terminated.\r\n", res.out));
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(res.exit_code, row.code);
        // files() leaves directories out, so dd.Q57 is not in the expected set, while the pipe is.
        EXPECT_EQ(dir.files(), (std::set<std::string>{"a.x", "ff.Q57"}));
    }
}

TEST(Job, ReadOnlyDirectoryRefusesTheDestination)
{
    DIROZEVI_NEEDS(posix);
    TempDir dir;
    dir.write("a.x", "abc");
    dir.mkdir("ro");
    dir.chmod("ro", 0555);
    e2e::Run r = job({"=ro\\out", "a.x"});
    r.unprivileged = true;  // root writes into any directory

    e2e::Result res = e2e::run(dir, r);

    dir.chmod("ro", 0755);
    EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", "", "**  File I/O Error 5   File access denied", " File ro\\out.Q57",
                                       " Program terminated."}),
                                 res.out));
    EXPECT_EQ(res.exit_code, 5);
}

// The sample job of examples/, run as a user would: from inside that directory.
TEST(Job, SampleJobConvertsTheExampleFiles)
{
    // The files are copied so that the job writes its destination below the temporary directory
    // and leaves the examples untouched.
    const std::filesystem::path examples = DIROZEVI_EXAMPLES_DIR;
    TempDir dir;
    for (const char* name : {"job.par", "PROG1.QDX", "PROG2.QDX", "text.dat"}) {
        std::ifstream in(examples / name, std::ios::binary);
        ASSERT_TRUE(in) << (examples / name);
        dir.write(std::string("examples/") + name, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // The directory has to exist beforehand, since a destination in a missing directory ends the
    // job with error 3.
    dir.mkdir("build");
    e2e::Run r = job({"paramin-job.par"});
    r.workdir = "examples";

    e2e::Result res = e2e::run(dir, r);

    EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", progress("prog1.QDX", 1235, 3, 211),
                                       progress("prog2.QDX", 512, 1, 512), progress("text.dat", 87, 1, 87)}) +
                                     EndOfJob,
                                 res.out));
    EXPECT_EQ(res.exit_code, 0);
    std::vector<Piece> got = pieces(dir.read("build/sample.Q57"));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(segment_name(got[0].descriptor), "prog1QDX    ");
    EXPECT_EQ(segment_name(got[2].descriptor), "textdat     ");
    // The command line names only the parameter file, so the version must come from there and
    // reach all three entries.
    for (const Piece& p : got) EXPECT_EQ(word_at(p.descriptor, offset::version), 0x0107u);
}

}  // namespace
