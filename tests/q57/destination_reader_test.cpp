// The destination reader over in-memory destinations built from the layout.
#include "q57/destination_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "e2e/compose_destination.h"

namespace {

using compose::Bytes;

struct Walked {
    std::vector<DestinationEntry> entries;
    // The first step that is not an entry. It keeps its default value if walk_all gives up on a
    // walk that does not end.
    WalkStep last;
    std::uint32_t complete = 0;
    DestinationEntry last_complete;
};

bool same_entry(const DestinationEntry& a, const DestinationEntry& b)
{
    // The descriptor is compared as raw bytes, so a name counts in full, past any zero byte in it.
    return a.index == b.index && a.offset == b.offset &&
           std::memcmp(&a.descriptor, &b.descriptor, sizeof a.descriptor) == 0 && a.data_offset == b.data_offset &&
           a.data_length == b.data_length;
}

bool same_step(const WalkStep& a, const WalkStep& b)
{
    // Fields that mean nothing for the step's kind are compared too: that is how a value left over
    // from the step before shows up in a reused WalkStep.
    return a.kind == b.kind && same_entry(a.entry, b.entry) && a.has_descriptor == b.has_descriptor &&
           a.rule == b.rule && a.cut == b.cut && a.offset == b.offset && a.found == b.found;
}

// A walk over bytes in memory: the source refuses a range outside them before it looks, so
// a walk that asks outside ends in ReadFailed, which memory never gives otherwise. A second
// walk beside it makes each step over the last one, and must step alike.
Walked walk_all(const Bytes& bytes)
{
    ByteSource source = memory_source(bytes.data(), bytes.size());
    DestinationWalk walk, reusing;
    begin_walk(walk, source);
    begin_walk(reusing, source);
    // Declared outside the loop on purpose: it carries each step's values into the next, while s
    // below starts fresh every time.
    WalkStep reused;
    Walked out;
    for (;;) {
        WalkStep s = next_step(walk);
        step_walk(reusing, reused);
        EXPECT_TRUE(same_step(s, reused)) << "a step made over the last differs at entry " << s.entry.index;
        if (s.kind != StepKind::Entry) {
            EXPECT_NE(s.kind, StepKind::ReadFailed) << "read outside the source at " << s.offset;
            out.last = s;
            break;
        }
        out.entries.push_back(s.entry);
        // An entry takes up at least one byte, so more entries than bytes means the walk has
        // stopped moving forward. Without this bound it would loop and grow forever.
        if (out.entries.size() > bytes.size()) {
            ADD_FAILURE() << "walk does not end";
            break;
        }
    }
    // Taken from the walk itself, not counted from entries, so tests can check the walk's own
    // bookkeeping against the layout.
    out.complete = walk.complete_entries;
    out.last_complete = walk.last_complete;
    return out;
}

std::vector<compose::Source> three_sources()
{
    // With a 44-byte descriptor, data padded to even and a 4-byte trailer, these take 50, 648 and
    // 52 bytes. The entries start at 0, 50 and 698, the end block at 750, and the whole is 794
    // bytes long.
    return {
        {"one", compose::pattern(1, 1)}, {"six hundred", compose::pattern(600, 2)}, {"three", compose::pattern(3, 3)}};
}

TEST(q57Reader, WorkedExampleDescriptorDecodes)
{
    // 1235 bytes fill two pages of 512 and leave 211 on a third, padded to 212. The data length
    // read back is therefore 2 * 512 + 212 = 1236.
    compose::Source prog1{"prog1QDX", compose::pattern(1235)};
    compose::Destination dest = compose::destination_of({prog1});
    // Spelled out instead of built, so that a mistake shared by the composer and the reader would
    // still show.
    const Bytes expected_descriptor = {0x00, 0x2C, 0x00, 0x03, 0x02, 0x00, 0x00, 0xD4, 0x00, 0x06, 0x70,
                                       0x72, 0x6F, 0x67, 0x31, 0x51, 0x44, 0x58, 0x20, 0x20, 0x20, 0x20,
                                       0xB9, 0x4A, 0x02, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0xB9, 0x49, 0x03, 0xA3, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(Bytes(dest.bytes.begin(), dest.bytes.begin() + 44), expected_descriptor);
    // 44 + 1236 + 4 for the entry, then 44 for the end block.
    ASSERT_EQ(dest.bytes.size(), 1284u + 44u);

    Walked w = walk_all(dest.bytes);
    ASSERT_EQ(w.entries.size(), 1u);
    const DestinationEntry& e = w.entries[0];
    EXPECT_EQ(e.index, 1u);
    EXPECT_EQ(e.offset, 0u);
    EXPECT_EQ(e.descriptor.descriptor_length, 44);
    EXPECT_EQ(e.descriptor.page_count, 3);
    EXPECT_EQ(e.descriptor.page_size, 512);
    EXPECT_EQ(e.descriptor.last_page_length, 212);
    EXPECT_EQ(e.descriptor.segment_kind, 6);
    EXPECT_EQ(trimmed_name(e.descriptor), "prog1QDX");
    EXPECT_EQ(e.descriptor.conversion_date, 0xB94A);
    EXPECT_EQ(e.descriptor.conversion_time, 0x0245);
    EXPECT_EQ(e.descriptor.source_date, 0xB949);
    EXPECT_EQ(e.descriptor.source_time, 0x03A3);
    EXPECT_EQ(e.descriptor.version, 0x0107);
    EXPECT_EQ(e.data_offset, 44u);
    EXPECT_EQ(e.data_length, 1236u);
    EXPECT_EQ(w.last.kind, StepKind::End);
    // The closing step points at the start of the end block, not at the end of the file.
    EXPECT_EQ(w.last.offset, 1284u);
}

TEST(q57Reader, EntriesOfEverySizeClassAreFoundWhereTheyLie)
{
    std::vector<compose::Source> sources;
    // Odd and even sizes on both sides of one and two full pages. 511 is padded to 512 and stays
    // one page; 513 is padded to 514 and needs two.
    const std::size_t sizes[] = {1, 2, 511, 512, 513, 1024, 1025};
    // The name by append: GCC 12 at -O3 takes "s" + std::to_string(n) for an overlapping copy.
    for (std::size_t n : sizes)
        sources.push_back({std::string("s").append(std::to_string(n)), compose::pattern(n, unsigned(n))});
    compose::Destination dest = compose::destination_of(sources);

    Walked w = walk_all(dest.bytes);
    ASSERT_EQ(w.last.kind, StepKind::End);
    ASSERT_EQ(w.entries.size(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const DestinationEntry& e = w.entries[i];
        EXPECT_EQ(e.index, i + 1);
        EXPECT_EQ(e.offset, dest.entry_offsets[i]);
        EXPECT_EQ(e.data_offset, dest.entry_offsets[i] + 44);
        EXPECT_EQ(e.data_length, sizes[i] + sizes[i] % 2);
        EXPECT_EQ(e.descriptor.page_count, (sizes[i] + 511) / 512);
        EXPECT_EQ(trimmed_name(e.descriptor), sources[i].name);
    }
    EXPECT_EQ(w.complete, std::size(sizes));
    EXPECT_EQ(trimmed_name(w.last_complete.descriptor), "s1025");
}

TEST(q57Reader, AJobWithoutSourcesIsOnlyTheEndBlock)
{
    Walked w = walk_all(Bytes(44, 0));
    EXPECT_TRUE(w.entries.empty());
    EXPECT_EQ(w.last.kind, StepKind::End);
}

TEST(q57Reader, EachBrokenRuleIsNamedAtItsFirstOffset)
{
    // One change to the second entry (600 bytes: its trailer starts 644 bytes after its
    // descriptor) or to the end block; the walk must stop at that byte with that rule.
    enum Base { Entry, End };
    enum Change { Word, Byte, Append };
    // at counts from the second descriptor or from the end block, as base says. value is both what
    // gets written and what the step must report as found.
    struct Row {
        const char* what;
        Base base;
        int at;
        Change change;
        std::uint16_t value;
        LayoutRule rule;
    };
    // Each value breaks just one rule: the last page of 600 bytes is 88 long, so 87 is odd but in
    // range, while 514 is even but longer than a page. The reserved1 row hits the field's last
    // word, so the reader must give the offset of that word and not of the field. Even a zero byte
    // after the end block is an error.
    const Row rows[] = {
        {"descriptor_length 45", Entry, compose::offset::descriptor_length, Word, 45, LayoutRule::DescriptorLength},
        {"page_count 0", Entry, compose::offset::page_count, Word, 0, LayoutRule::PageCount},
        {"page_size 1024", Entry, compose::offset::page_size, Word, 1024, LayoutRule::PageSize},
        {"last_page_length odd", Entry, compose::offset::last_page_length, Word, 87, LayoutRule::LastPageLength},
        {"last_page_length 0", Entry, compose::offset::last_page_length, Word, 0, LayoutRule::LastPageLength},
        {"last_page_length 514", Entry, compose::offset::last_page_length, Word, 514, LayoutRule::LastPageLength},
        {"segment_kind 7", Entry, compose::offset::segment_kind, Word, 7, LayoutRule::SegmentKind},
        {"reserved1 last word", Entry, compose::offset::reserved1 + 6, Word, 1, LayoutRule::Reserved1},
        {"reserved2 first word", Entry, compose::offset::reserved2, Word, 0x8000, LayoutRule::Reserved2},
        {"trailer byte", Entry, 644 + 2, Byte, 9, LayoutRule::EntryTrailer},
        {"end block byte", End, 43, Byte, 1, LayoutRule::EndBlock},
        {"byte after end", End, 44, Append, 0, LayoutRule::NothingAfterEnd},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        compose::Destination dest = compose::destination_of(three_sources());
        // The trailer row gives 50 + 646 = 696. For the appended byte, 750 + 44 = 794 is the old
        // size, which is just where push_back puts it.
        std::size_t at = (row.base == Entry ? dest.entry_offsets[1] : dest.end_offset) + row.at;
        if (row.change == Word) compose::put_word(dest.bytes, at, row.value);
        if (row.change == Byte) dest.bytes[at] = static_cast<unsigned char>(row.value);
        if (row.change == Append) dest.bytes.push_back(static_cast<unsigned char>(row.value));

        Walked w = walk_all(dest.bytes);
        ASSERT_EQ(w.last.kind, StepKind::Broken);
        EXPECT_EQ(w.last.rule, row.rule) << rule_identifier(w.last.rule);
        EXPECT_EQ(w.last.offset, at);
        EXPECT_EQ(w.last.found, row.value);
        // Damage in the second entry leaves only the first complete; damage at or after the end
        // block leaves all three.
        EXPECT_EQ(w.complete, row.base == Entry ? 1u : 3u);
        if (row.base == Entry) {
            EXPECT_EQ(w.last.entry.index, 2u);
        }
    }
}

// Every prefix of a sound destination is a destination left by a stopped job.
TEST(q57Reader, EveryCutIsIncompleteAndNamesTheLastCompleteEntry)
{
    compose::Destination dest = compose::destination_of(three_sources());
    // The full length is left out, since that walk ends with End and not with a cut.
    for (std::size_t n = 0; n < dest.bytes.size(); ++n) {
        SCOPED_TRACE(n);
        Bytes cut(dest.bytes.begin(), dest.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        Walked w = walk_all(cut);
        ASSERT_EQ(w.last.kind, StepKind::Cut);
        // A cut is reported at the first missing byte, which is the length of the file.
        EXPECT_EQ(w.last.offset, n);

        // An entry is complete only with its whole trailer: a cut at 49 leaves none, one at 50
        // leaves one.
        std::uint32_t complete = 0;
        while (complete < dest.entry_ends.size() && dest.entry_ends[complete] <= n) ++complete;
        EXPECT_EQ(w.complete, complete);
        if (complete > 0) {
            // Entry indexes start at 1, so the last complete index equals the count.
            EXPECT_EQ(w.last_complete.index, complete);
        }

        CutPlace expected;
        if (complete == dest.entry_ends.size()) {
            expected = n == dest.end_offset ? CutPlace::BeforeEndBlock : CutPlace::InEndBlock;
        } else {
            // For the second entry, start is 50 and data_end 694. A cut at 50 is before the end
            // block, 51 to 93 in the descriptor, 94 to 693 in the data and 694 to 697 in the
            // trailer. Padding counts as data.
            std::size_t start = dest.entry_offsets[complete];
            std::size_t data_end = dest.entry_ends[complete] - compose::TrailerBytes;
            // With nothing after a complete entry, the reader cannot tell a missing entry from a
            // missing end block.
            if (n == start) expected = CutPlace::BeforeEndBlock;
            else if (n < start + 44) expected = CutPlace::InDescriptor;
            else if (n < data_end) expected = CutPlace::InData;
            else expected = CutPlace::InTrailer;
            // One zero byte may begin a descriptor or the end block alike.
            if (n == start + 1 && w.last.cut == CutPlace::InEndBlock) expected = CutPlace::InEndBlock;
        }
        EXPECT_EQ(w.last.cut, expected) << cut_text(w.last.cut);
    }
}

TEST(q57Reader, HugeLengthFieldsInATinyFileReadAsCut)
{
    compose::Destination dest = compose::destination_of({{"big", compose::pattern(2)}}, false);
    // The only entry starts at 0, so field offsets serve as file offsets. Both values are the
    // largest their rules allow, so no rule breaks and the length comes to 65534 * 512 + 512 =
    // 33553920, against a file of 50 bytes.
    compose::put_word(dest.bytes, compose::offset::page_count, 65535);
    compose::put_word(dest.bytes, compose::offset::last_page_length, 512);
    Walked w = walk_all(dest.bytes);
    ASSERT_EQ(w.last.kind, StepKind::Cut);
    EXPECT_EQ(w.last.cut, CutPlace::InData);
    EXPECT_TRUE(w.last.has_descriptor);
    EXPECT_EQ(w.last.entry.data_length, 33553920u);
    EXPECT_EQ(w.complete, 0u);
}

TEST(q57Reader, ReadFailureEndsTheWalkAndIsRepeated)
{
    Bytes bytes = compose::destination_of(three_sources()).bytes;
    // A file without a handle: every read of it fails.
    PlainFile unopened;
    // The size makes the range look present; with 0 the walk would see a cut file and never try to
    // read.
    unopened.size = bytes.size();
    FileWindow window;
    ByteSource failing = file_source(window, unopened);
    DestinationWalk walk;
    begin_walk(walk, failing);
    WalkStep first = next_step(walk);
    EXPECT_EQ(first.kind, StepKind::ReadFailed);
    EXPECT_EQ(first.offset, 0u);
    WalkStep again = next_step(walk);
    EXPECT_EQ(again.kind, StepKind::ReadFailed);
}

TEST(q57Reader, ReadSourceRefusesRangesOutsideTheSource)
{
    Bytes bytes(10, 7);
    ByteSource s = memory_source(bytes.data(), bytes.size());
    unsigned char buf[16];
    EXPECT_TRUE(read_source(s, 0, buf, 10));
    // An empty range may start right at the end, but not beyond it, as the 11 below shows.
    EXPECT_TRUE(read_source(s, 10, buf, 0));
    EXPECT_FALSE(read_source(s, 5, buf, 6));
    EXPECT_FALSE(read_source(s, 11, buf, 0));
    // Here offset plus length wraps round to 1, which a plain sum check would accept. The next
    // line does the same through the length where size_t has 64 bits.
    EXPECT_FALSE(read_source(s, UINT64_MAX, buf, 2));
    EXPECT_FALSE(read_source(s, 2, buf, SIZE_MAX));
}

TEST(q57Reader, TrimmingDropsOnlyTrailingBlanks)
{
    using namespace std::string_view_literals;
    struct Row {
        std::string_view name;  // 12 bytes
        std::string_view trimmed;
    };
    // Leading and inner blanks stay, and a tab or a zero byte is no blank: in the last row the
    // final zero protects the blanks before it. The sv suffix keeps the zeros, where a plain C
    // string would stop at the first.
    const Row rows[] = {
        {"prog1QDX    "sv, "prog1QDX"sv},       {" a b        "sv, " a b"sv}, {"            "sv, ""sv},
        {"abcdefghijkl"sv, "abcdefghijkl"sv},   {"x\t          "sv, "x\t"sv}, {"a\0b         "sv, "a\0b"sv},
        {"ab         \0"sv, "ab         \0"sv},
    };
    for (const Row& r : rows) {
        // The memcpy below takes the full field width from the row, so a shorter name would be
        // read past its end.
        ASSERT_EQ(r.name.size(), 12u);
        DescriptorSegment d{};
        std::memcpy(d.segment_name, r.name.data(), sizeof d.segment_name);
        EXPECT_EQ(trimmed_name(d), r.trimmed);
    }
}

// Random files and random damage to a sound one: the walk stays inside and ends.
TEST(q57Reader, ArbitraryBytesNeverLeadOutsideTheSource)
{
    // A fixed seed gives the same trials on every run, so a failing one can be repeated.
    std::mt19937 rng(20240601);
    Bytes sound = compose::destination_of(three_sources()).bytes;
    for (int trial = 0; trial < 3000; ++trial) {
        Bytes b;
        if (trial % 2 == 0) {
            b.resize(rng() % 300);
            for (auto& c : b) c = static_cast<unsigned char>(rng() % 4 == 0 ? rng() : 0);
            // Most bytes are zero already, so setting the low byte of the descriptor length to 44
            // often gets the walk past its first rule.
            if (b.size() >= 2 && trial % 4 == 0) b[1] = 0x2C;
        } else {
            b = sound;
            for (int k = 0; k < 3; ++k) b[rng() % b.size()] = static_cast<unsigned char>(rng());
            // The + 1 lets the full length come up too, so some damaged files are not cut.
            b.resize(rng() % (b.size() + 1));
        }
        // The main checks are inside walk_all: no read outside the source, both walks alike, and
        // an end.
        Walked w = walk_all(b);
        // The smallest entry is 44 + 2 + 4 = 50 bytes.
        EXPECT_LE(w.entries.size() * 50, b.size());
        if (w.last.kind == StepKind::End) {
            // A walk may end well only if its end block is the last thing in the file.
            EXPECT_EQ(w.last.offset + 44, b.size());
        }
    }
}

}  // namespace
