// Tables for the pure pieces: bounded texts, number texts, path split, date packing,
// the parameter list's option rules and cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout/destination_layout.h"
#include "platform/bounded_string.h"
#include "platform/dependency_file.h"
#include "platform/number_text.h"
#include "platform/split_path.h"
#include "support_unit/open_files.h"
#include "support_unit/parameter_list.h"

namespace {

TEST(BoundedString, AssignmentCutsSilently)
{
    // The template argument is the capacity: six characters are cut to the first four, and
    // appending to a full text changes nothing and reports nothing.
    BoundedString<4> s("abcdef");
    EXPECT_EQ(s.view(), "abcd");
    s.append("xy");
    EXPECT_EQ(s.view(), "abcd");
    // The result of concat has a limit of its own: 200 + 100 characters come back as 255, the
    // excess lost from the end.
    EXPECT_EQ(concat(std::string(200, 'a'), std::string(100, 'b')).length(), 255);
}

TEST(BoundedString, SubstringPositionInsertDelete)
{
    struct Sub {
        const char* s;
        int index, count;
        const char* want;
    };
    // Positions count from 1. An index below 1 is raised to 1 before the count applies, so -5 with
    // count 1 still gives "h" and not an empty text. A count past the end stops there, and a
    // negative count or an index past the end gives an empty text.
    for (const Sub& c : {Sub{"hello", 2, 3, "ell"}, Sub{"hello", 0, 2, "he"}, Sub{"hello", -5, 1, "h"},
                         Sub{"hello", 6, 1, ""}, Sub{"hello", 2, -1, ""}, Sub{"hello", 4, 99, "lo"}, Sub{"", 1, 1, ""}})
        EXPECT_EQ(substring(c.s, c.index, c.count), c.want) << c.s << " " << c.index << " " << c.count;

    // The result is the 1-based place of the first match, 0 for none; the first "l" of "hello" is
    // at 3. An empty pattern counts as not found, unlike std::string::find, which would find it at
    // the start.
    EXPECT_EQ(position("l", "hello"), 3);
    EXPECT_EQ(position("x", "hello"), 0);
    EXPECT_EQ(position("", "hello"), 0);
    EXPECT_EQ(position("hello!", "hello"), 0);

    struct Ins {
        const char* dest;
        int index;
        const char* want;
    };
    // An index out of range is moved to the nearer end, so the text is still inserted: 0 puts it
    // in front, 99 after the last character.
    for (const Ins& c : {Ins{"abc", 1, "XYabc"}, Ins{"abc", 2, "aXYbc"}, Ins{"abc", 4, "abcXY"}, Ins{"abc", 0, "XYabc"},
                         Ins{"abc", 99, "abcXY"}}) {
        BoundedString<79> d(c.dest);
        insert_text("XY", d, c.index);
        EXPECT_EQ(d.view(), c.want) << c.dest << " at " << c.index;
    }
    // When the result outgrows the capacity, the tail of the destination is what goes: "abc" with
    // "XY" at 2 would be "aXYbc" and keeps "aXYb".
    BoundedString<4> small("abc");
    insert_text("XY", small, 2);
    EXPECT_EQ(small.view(), "aXYb");

    struct Del {
        const char* s;
        int index, count;
        const char* want;
    };
    // Deletion differs from insertion in that an index past the end is not moved: 6 in "hello"
    // removes nothing. A count of 99 from 4 removes only what is there, "lo", and a zero or
    // negative count leaves the text as it was.
    for (const Del& c : {Del{"hello", 2, 2, "hlo"}, Del{"hello", 1, 0, "hello"}, Del{"hello", 6, 1, "hello"},
                         Del{"hello", 4, 99, "hel"}, Del{"hello", 3, -1, "hello"}}) {
        BoundedString<79> s(c.s);
        delete_text(s, c.index, c.count);
        EXPECT_EQ(s.view(), c.want) << c.s << " " << c.index << " " << c.count;
    }
}

TEST(BoundedString, ComparesByUnsignedBytes)
{
    EXPECT_LT(compare_text("ab", "abc"), 0);
    // 0xC0 is 192 as an unsigned byte and so above "z" (122). Compared as signed char it would be
    // -64 and sort below, which would make the order depend on the platform's char.
    EXPECT_GT(compare_text("\xC0", "z"), 0);
    EXPECT_EQ(compare_text("x", "x"), 0);
}

// As Debian's make 4.3 and ninja 1.11 were seen to read them: each escape below is one
// that both read back as the name, each refusal a name one of them reads as another.
TEST(DependencyFile, NamesAreEscapedAsMakeAndNinjaReadThemOrRefused)
{
    struct Row {
        const char* name;
        const char* prerequisite;  // nullptr: refused
        const char* target;
    };
    // The two columns differ only for "%", which make takes as a pattern in a target. A backslash
    // stays single before an ordinary character, but before an escaped blank it is doubled: a,
    // backslash, blank, b becomes a, three backslashes, blank, b. Position matters as well: "~" is
    // refused only in front, and "(b)" passes where "lib(member)", make's form for an archive
    // member, does not.
    const Row rows[] = {
        {"sub/PROG1.QDX", "sub/PROG1.QDX", "sub/PROG1.QDX"},
        {"a b", "a\\ b", "a\\ b"},
        {"a#b", "a\\#b", "a\\#b"},
        {"a$b", "a$$b", "a$$b"},
        {"dir/a:b", "dir/a\\:b", "dir/a\\:b"},
        {"a%b", "a%b", "a\\%b"},
        {"a\\b", "a\\b", "a\\b"},
        {"a\\ b", "a\\\\\\ b", "a\\\\\\ b"},
        {"a!+,@[]{}~(b", "a!+,@[]{}~(b", "a!+,@[]{}~(b"},
        {"(b)", "(b)", "(b)"},
        {"\xe9t\xe9", "\xe9t\xe9", "\xe9t\xe9"},
        {"a\nb", nullptr, nullptr},
        {"a\tb", nullptr, nullptr},
        {"a\x7f", nullptr, nullptr},
        {"a;b", nullptr, nullptr},
        {"a|b", nullptr, nullptr},
        {"a=b", nullptr, nullptr},
        {"a\"b", nullptr, nullptr},
        {"a'b", nullptr, nullptr},
        {"a<b>", nullptr, nullptr},
        {"a^b", nullptr, nullptr},
        {"a`b", nullptr, nullptr},
        {"a&b", nullptr, nullptr},
        {"a*b", nullptr, nullptr},
        {"a?b", nullptr, nullptr},
        {"a\\#b", nullptr, nullptr},
        {"a\\$b", nullptr, nullptr},
        {"a\\", nullptr, nullptr},
        {"~user/x", nullptr, nullptr},
        {"lib(member)", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The text already there shows that the function appends to its output and does not
        // replace it.
        std::string as_prerequisite = "kept ", as_target = "kept ";
        bool held = escape_dependency_name(row.name, false, as_prerequisite);
        // Whether a name is refused must not depend on its role, so a name usable as a target is
        // usable as a prerequisite too.
        EXPECT_EQ(escape_dependency_name(row.name, true, as_target), held);
        // This has to be an ASSERT: a name wrongly accepted would otherwise reach the additions
        // below with a null pointer.
        ASSERT_EQ(held, row.prerequisite != nullptr);
        if (!held) continue;
        EXPECT_EQ(as_prerequisite, std::string("kept ") + row.prerequisite);
        EXPECT_EQ(as_target, std::string("kept ") + row.target);
    }
}

TEST(NumberText, TextToNumber)
{
    struct Case {
        const char* text;
        std::int32_t value;
        int error;
    };
    // The error is 0 or the 1-based position where reading failed, one past the end if the text
    // ran out: "" gives 1, three blanks give 4. Leading blanks are skipped, trailing ones are not.
    // Decimal digits must fit a positive 32-bit number before the sign applies, so "-2147483648"
    // fails at its last digit, 11. Hexadecimal may fill all 32 bits, hence $FFFFFFFF is -1.
    const Case cases[] = {
        {"0", 0, 0},
        {"  42", 42, 0},
        {"-7", -7, 0},
        {"+7", 7, 0},
        {"$1f", 31, 0},
        {"$FF", 255, 0},
        {"-$10", -16, 0},
        {"$FFFFFFFF", -1, 0},
        {"2147483647", 2147483647, 0},
        {"2147483648", 0, 10},
        {"-2147483648", 0, 11},
        {"$100000000", 0, 10},
        {"", 0, 1},
        {"   ", 0, 4},
        {"-", 0, 2},
        {"$", 0, 2},
        {"1x", 0, 2},
        {"1.", 0, 2},
        {"2-3", 0, 2},
        {"x", 0, 1},
        {" 1 ", 0, 3},
        {"$g", 0, 2},
    };
    for (const Case& c : cases) {
        // Neither start value is expected in any row, so the checks also prove that both outputs
        // are written, and that a failed text stores 0.
        std::int32_t value = 99;
        int error = -1;
        text_to_number(c.text, value, error);
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(error, c.error) << '"' << c.text << '"';
    }
}

TEST(NumberText, NumberToText)
{
    // The width is a minimum: shorter numbers are filled with blanks on the left, the sign
    // counting as a character, and longer ones are never cut, as 123456 in width 4 shows.
    EXPECT_EQ(number_to_text(1234, 8).view(), "    1234");
    EXPECT_EQ(number_to_text(-5, 3).view(), " -5");
    EXPECT_EQ(number_to_text(123456, 4).view(), "123456");
    EXPECT_EQ(number_to_text(0).view(), "0");
    EXPECT_EQ(int_to_text(-32768).view(), "-32768");
    EXPECT_EQ(int_to_text(512).view(), "512");
}

TEST(SplitPath, Parts)
{
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    };
    // The directory runs through the last separator, a ":" included. The extension starts at the
    // first dot after it, not the last, so "a.b.c" has the name "a", and dots in the directory do
    // not count. The name keeps 8 characters and the extension 4 with its dot: ".defgh" becomes
    // ".def".
    const Case cases[] = {
        {"a:\\x\\y.z", "a:\\x\\", "y", ".z"},
        {"y", "", "y", ""},
        {".z", "", "", ".z"},
        {"x\\", "x\\", "", ""},
        {"a.b.c", "", "a", ".b.c"},
        {"abc.defgh", "", "abc", ".def"},
        {"dir.x\\file", "dir.x\\", "file", ""},
        {"longername1", "", "longerna", ""},
        {".", "", "", "."},
        {"d:prog2.txt", "d:", "prog2", ".txt"},
        // "/" separates exactly as "\" does
        {"deep/er/out", "deep/er/", "out", ""},
        {"/home/me/work/abs3", "/home/me/work/", "abs3", ""},
        {"x/", "x/", "", ""},
        {"a\\b/c.d", "a\\b/", "c", ".d"},
        {"dir.x/file", "dir.x/", "file", ""},
        {"d:/src/prog1", "d:/src/", "prog1", ""},
        {"sub//a", "sub//", "a", ""},
    };
    for (const Case& c : cases) {
        PathParts p = split_path(c.path);
        EXPECT_EQ(p.directory.view(), c.dir) << c.path;
        EXPECT_EQ(p.name.view(), c.name) << c.path;
        EXPECT_EQ(p.extension.view(), c.ext) << c.path;
    }
    // The directory keeps 67 characters. Of 80 letters and a separator the end is lost, the
    // separator with it.
    EXPECT_EQ(split_path(std::string(80, 'd') + "\\f").directory.length(), 67);
}

TEST(Descriptor, PackDateTime)
{
    struct Case {
        DateTimeFields fields;
        PackedDate date;
        PackedTime time;
    };
    // The date is (year - 1900) * 512 + month * 32 + day, the time hour * 64 + minute. For
    // 1992-10-10 09:05 that is 47104 + 320 + 10 = 0xB94A and 576 + 5 = 0x0245. Seconds are
    // dropped. The year has seven bits, so 2028 wraps to the same value as 1900, and 2027 is the
    // last year before that. Zero month and day are packed as they are.
    const Case cases[] = {
        {{1992, 10, 10, 9, 5, 0}, 0xB94A, 0x0245},
        {{1992, 10, 9, 14, 35, 58}, 0xB949, 0x03A3},
        {{2028, 1, 1, 0, 0, 0}, 33, 0},
        {{1900, 1, 1, 0, 0, 0}, 33, 0},
        {{2027, 12, 31, 23, 59, 59}, 65439, 1531},
        {{1980, 0, 0, 0, 0, 0}, 0xA000, 0},
    };
    for (const Case& c : cases) {
        PackedDate date;
        PackedTime time;
        pack_date_time(c.fields, date, time);
        EXPECT_EQ(date, c.date) << c.fields.year;
        EXPECT_EQ(time, c.time) << c.fields.year;
    }
    DateTimeFields back;
    // This is the second row of the table read back. Seconds are left unchecked, since the packed
    // time has no room for them.
    unpack_date_time(0xB949, 0x03A3, back);
    EXPECT_EQ(back.year, 1992);
    EXPECT_EQ(back.month, 10);
    EXPECT_EQ(back.day, 9);
    EXPECT_EQ(back.hour, 14);
    EXPECT_EQ(back.minute, 35);
}

// The figures are written out, never derived here: a shared slip in the arithmetic would
// pass a table computed the way the code computes.
TEST(Descriptor, EntryShapeFromTheSourceLengthAndBack)
{
    struct Case {
        long long source;
        long pages;
        int last, pad;
        std::uint64_t entry;  // descriptor, pages, pad, trailer
    };
    // An odd length gets one pad byte, and each entry adds 48 bytes of descriptor and trailer: 513
    // + 1 + 48 = 562. The last page holds 1 to 512 bytes, never 0, so 512 is one full page and 513
    // starts a second. At the maximum, 65535 pages of 512 bytes, the page count just fits its
    // 16-bit word.
    const Case cases[] = {
        {1, 1, 1, 1, 50},
        {2, 1, 2, 0, 50},
        {511, 1, 511, 1, 560},
        {512, 1, 512, 0, 560},
        {513, 2, 1, 1, 562},
        {1001, 2, 489, 1, 1050},
        {1024, 2, 512, 0, 1072},
        {layout::MaxSourceBytes - 1, 65535, 511, 1, 33553968},
        {layout::MaxSourceBytes, 65535, 512, 0, 33553968},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const layout::EntryShape s = layout::entry_shape(c.source);
        EXPECT_EQ(s.page_count, c.pages);
        EXPECT_EQ(s.last_page, c.last);
        EXPECT_EQ(s.pad, c.pad);
        // The pad byte is counted in the last page's length, which is therefore even.
        EXPECT_EQ(s.last_page_length, c.last + c.pad);
        EXPECT_EQ(s.data, static_cast<std::uint64_t>(c.source));
        EXPECT_EQ(s.stored, static_cast<std::uint64_t>(c.source + c.pad));
        EXPECT_EQ(s.entry, c.entry);
        // The reader, from the descriptor's words, finds the same data and the next entry.
        const auto pages = static_cast<std::uint16_t>(c.pages);
        // The reader gets the stored length, pad included: for 513 bytes, 2 pages with a last one
        // of 2 give 514. The words alone do not tell whether the final byte is a pad.
        EXPECT_EQ(layout::data_length(pages, s.last_page_length), s.stored);
        // Starting from 1000 and not 0 shows that the result is a position in the destination and
        // not just the entry's length.
        EXPECT_EQ(layout::next_entry(1000, pages, s.last_page_length), 1000 + c.entry);
    }
    EXPECT_EQ(layout::whole_page_bytes(1023), 512u);
    EXPECT_EQ(layout::offset_in_page(1023), 511u);
    // A valid last page length is even and from 2 to 512, which follows from the pad and from a
    // last page never being empty.
    for (int w : {2, 488, 512}) EXPECT_TRUE(layout::possible_last_page_length(static_cast<std::uint16_t>(w))) << w;
    for (int w : {0, 1, 489, 513, 514})
        EXPECT_FALSE(layout::possible_last_page_length(static_cast<std::uint16_t>(w))) << w;
    EXPECT_EQ(sizeof layout::EndBlock, 44u);
    for (unsigned char b : layout::EndBlock) EXPECT_EQ(b, 0);
}

TEST(ParameterList, SplitOptionAndNormalizeDirectory)
{
    struct Opt {
        const char* text;
        const char* want;
    };
    // The value lies between the leading "=" and the next "-", which begins another option; it may
    // be empty.
    for (const Opt& c : {Opt{"=out.q57", "out.q57"}, Opt{"=out-x", "out"}, Opt{"=", ""}, Opt{"=-x", ""}})
        EXPECT_EQ(split_option(Name(c.text)).view(), c.want) << c.text;

    struct Dir {
        const char* path;
        const char* want;
    };
    // The path is changed in place. A run of final backslashes becomes one and a missing one is
    // added, so a name can follow directly. An empty path stays empty, and a lone backslash
    // becomes empty too.
    for (const Dir& c :
         {Dir{"src\\\\\\", "src\\"}, Dir{"\\", ""}, Dir{"", ""}, Dir{".\\", ".\\"}, Dir{"d:\\src", "d:\\src\\"}}) {
        Name p(c.path);
        normalize_directory(p);
        EXPECT_EQ(p.view(), c.want) << c.path;
    }
}

TEST(ParameterList, CursorWalksForwardAndRestarts)
{
    // ParameterList and ListCursor are shared by the tests of a process. This test does not empty
    // the list, so it must run before anything is appended; the count of 3 below depends on it.
    EXPECT_EQ(list_get(1).view(), "");  // empty list
    // Forgets what the lookup on the empty list left in the cursor. The largest index is above
    // every index asked for below.
    ListCursor = ListCursorRecord{~EntryIndex{0}, nullptr};
    for (const char* text : {"a", "b", "c"}) list_append(ParameterList, new_entry(text, text));
    EXPECT_EQ(ParameterList.count, 3u);
    // The order of the rows matters, as each lookup starts with the cursor the one before left:
    // forward, twice past the end, back to 2, the same again, then 0, which gives the first entry,
    // and forward over a gap.
    const std::pair<EntryIndex, const char*> walk[] = {{1, "a"}, {2, "b"}, {3, "c"}, {4, ""}, {5, ""},
                                                       {2, "b"}, {2, "b"}, {0, "a"}, {3, "c"}};
    for (auto [index, want] : walk) EXPECT_EQ(list_get(index).view(), std::string_view(want)) << index;
}

// Entries are carved one after another at their own length: each keeps its text and, when
// the limit cut it, its whole text, whatever lies around it.
TEST(ParameterList, EntriesKeepTheirTextsAtTheirOwnLength)
{
    std::vector<std::string> wholes;
    // Lengths run from empty (n = 0) to well past the limit of 79: n = 95 gives 95 letters and 95
    // dashes, 190 characters.
    for (std::size_t n = 0; n < 3000; ++n)
        wholes.push_back(std::string(n % 97, static_cast<char>('a' + n % 26)) +
                         (n % 5 == 0 ? std::string(n % 300, '-') : ""));
    std::vector<ParameterEntry*> entries;
    for (const std::string& whole : wholes) {
        entries.push_back(new_entry(Name(whole).view(), whole));
        list_append(ParameterList, entries.back());  // the list keeps them, as in the program
    }
    // Checked only after all entries are made, so that one writing over its neighbour would show.
    // A text of exactly 79 characters is whole and not marked as cut.
    for (std::size_t n = 0; n < wholes.size(); ++n) {
        const std::string& whole = wholes[n];
        EXPECT_EQ(entry_text(*entries[n]), whole.substr(0, 79)) << n;
        EXPECT_EQ(entry_uncut(*entries[n]), whole) << n;
        EXPECT_EQ(entries[n]->cut, whole.size() > 79) << n;
    }
}

// The list is walked from entry to entry through the arena's blocks, ten thousand entries
// of every length crossing many of them; the check's note stays with its entry.
TEST(ParameterList, WalkGoesFromBlockToBlockInOrder)
{
    // Index 1 must be this test's first entry, whatever earlier tests appended. The cursor is
    // reset along with the list, since it could still point to an entry of the old one.
    ParameterList = ParameterListRecord{nullptr, nullptr, 0};
    ListCursor = ListCursorRecord{~EntryIndex{0}, nullptr};
    std::vector<std::string> texts;
    for (std::size_t n = 0; n < 10000; ++n) {
        texts.push_back(std::string(n % 80, static_cast<char>('a' + n % 26)) +
                        (n % 7 == 0 ? std::string(90, 'z') : ""));
        list_append(ParameterList, new_entry(Name(texts.back()).view(), texts.back()));
        // The last entry of the list is the one just appended, so the note has to be set before
        // the next append. Its values derive from n to make each entry's place recognisable.
        set_entry_seen(*ParameterList.last, static_cast<std::uint8_t>(n % 3),
                       FoundName{static_cast<std::uint32_t>(n + 1), static_cast<std::uint32_t>(n * 7)});
    }
    // Entry i was made with n = i - 1. For i = 8 that is seven "h" and ninety "z", 97 characters
    // cut to 79, with note 1, directory 8 and at 49.
    for (EntryIndex i = 1; i <= texts.size(); ++i) {
        const std::string& text = texts[i - 1];
        ASSERT_EQ(list_get(i).view(), std::string_view(text).substr(0, 79)) << i;
        ASSERT_EQ(list_get_uncut(i), text) << i;
        const ParameterEntry* entry = list_entry(i);
        ASSERT_EQ(entry->seen_note, (i - 1) % 3) << i;
        ASSERT_EQ(entry_seen_where(*entry).directory, i) << i;
        ASSERT_EQ(entry_seen_where(*entry).at, (i - 1) * 7) << i;
    }
    // Past the end only list_entry tells that there is no entry: list_get gives an empty text, as
    // it does for entry 1, whose text is empty.
    EXPECT_EQ(list_entry(texts.size() + 1), nullptr);
    EXPECT_EQ(list_get(texts.size() + 1).view(), "");
}

}  // namespace
