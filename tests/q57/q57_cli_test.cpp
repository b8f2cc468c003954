// q57 end to end on destinations built from the layout: interface, listing, verdicts and
// extraction, without the converter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "q57_run.h"

namespace {

using compose::Bytes;
using q57test::contains;
using q57test::names_in;
using q57test::parses_as_json;
using q57test::q57;
using q57test::q57_json;
using q57test::text_of;

// The odd length is deliberate. 1235 bytes are stored as 1236 with the pad byte, which makes two
// full pages of 512 and a last one of 212, since 1236 - 1024 = 212. The list tests expect exactly
// these numbers, so a change of length here changes their text.
compose::Source worked_example() { return {"prog1QDX", compose::pattern(1235)}; }

// Gives an empty string when the file cannot be opened, because the stream iterators then meet at
// once. The help test asserts on that before it searches, so that a bad path shows as itself and
// not as a row of lacking words.
std::string read_man_page()
{
    std::ifstream in(Q57_MAN_PAGE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// ---- interface ---------------------------------------------------------------------------

// Help and man page both describe every command, option, exit code and the two surprises
// of extraction (the pad byte and the name without its dot).
TEST(q57Cli, HelpAndManPageDescribeEveryCommandAndExitCode)
{
    // The plain --help output is the reference: -h and a --help after a command must print the
    // same text, byte for byte. The searches below then need to look at one copy only.
    e2e::TempDir dir;
    e2e::Result help = q57(dir, {"--help"});
    ASSERT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.err.empty());
    EXPECT_EQ(q57(dir, {"-h"}).out, help.out);
    EXPECT_EQ(q57(dir, {"extract", "--help"}).out, help.out);

    std::string man = read_man_page();
    ASSERT_FALSE(man.empty()) << Q57_MAN_PAGE;
    // roff writes "-" as "\-"; compare both as plain text.
    std::string plain_man;
    // Drops a backslash only when a dash follows, and the dash itself is copied on the next turn:
    // "\-\-json" becomes "--json". Other roff escapes stay as they are. The bound on i + 1 keeps a
    // backslash in last place from reading past the end.
    for (std::size_t i = 0; i < man.size(); ++i) {
        if (man[i] == '\\' && i + 1 < man.size() && man[i + 1] == '-') continue;
        plain_man += man[i];
    }
    const char* needles[] = {"list",   "verify",    "extract",  "--json",   "--force", "--strip-pad",
                             "--help", "--version", "pad byte", "prog1QDX", "2028",    "incomplete"};
    for (const char* n : needles) {
        EXPECT_TRUE(contains(help.out, n)) << "help lacks " << n;
        EXPECT_TRUE(contains(plain_man, n)) << "man page lacks " << n;
    }
    for (const char* code : {"0  all is well", "1  the file is unsound", "2  usage error"})
        EXPECT_TRUE(contains(help.out, code)) << code;
    // Every line fits a terminal of 80 columns without wrapping.
    for (std::size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LT(end - at, 80u) << help.out.substr(at, end - at);
    // These are searched in the raw page, not in plain_man, because the needle is roff markup: the
    // macro, the code and the line end together. A bare digit would be found almost anywhere.
    for (const char* code : {".B 0\n", ".B 1\n", ".B 2\n"}) EXPECT_TRUE(contains(man, code)) << code;
}

// The man page carries the version that the program reports, and the project's date.
TEST(q57Cli, VersionNamesTheProgramAndMatchesTheManPage)
{
    e2e::TempDir dir;
    e2e::Result r = q57(dir, {"--version"});
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.out.rfind("q57 (dirozevi) ", 0), 0u) << r.out;
    // The prefix checked above is 15 characters long, and the count leaves out one more for the
    // final newline: size - 15 - 1 = size - 16. What is left is the bare version, ready to be set
    // between the quotes of the .TH line.
    std::string version = r.out.substr(15, r.out.size() - 16);
    std::string man = read_man_page();
    EXPECT_TRUE(contains(man, ".TH Q57 1 \"" Q57_MAN_DATE "\" \"dirozevi " + version + "\"")) << man.substr(0, 300);
    EXPECT_FALSE(contains(man, "@")) << "an unreplaced configure variable";
}

// Each row breaks one rule of the command line: no command, an unknown one, a missing FILE, one
// operand too many, an option that belongs to another command, or an option that does not exist.
// Standard output must stay empty, so that a script reading it never takes a message for a result.
TEST(q57Cli, UsageErrorsExitTwoWithAMessageOnStandardError)
{
    e2e::TempDir dir;
    // 44 zero bytes are an end block alone, which verifies as sound. An unreadable file also gives
    // exit code 2, so d.Q57 has to exist and be good: the 2 expected below can then come only from
    // the arguments.
    dir.write("d.Q57", std::string(44, '\0'));
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"lst", "d.Q57"},
        {"list"},
        {"verify", "d.Q57", "d.Q57"},
        {"extract", "d.Q57", ".", "x"},
        {"verify", "--json", "d.Q57"},
        {"list", "--force", "d.Q57"},
        {"extract", "--bogus", "d.Q57"},
        {"list", "-x", "d.Q57"},
    };
    for (const auto& args : rows) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        SCOPED_TRACE(line);
        e2e::Result r = q57(dir, args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(r.err.rfind("q57: ", 0), 0u) << r.err;
    }
    // After "--" a leading dash is a file name.
    dir.write("-d", std::string(44, '\0'));
    // Without the "--" this name would be parsed as an option. Exit code 0 shows that the file was
    // really opened and found sound, not just that the argument was let through.
    EXPECT_EQ(q57(dir, {"verify", "--", "-d"}).exit_code, 0);
}

TEST(q57Cli, UnreadableInputsExitTwo)
{
    DIROZEVI_NEEDS(posix);
    e2e::TempDir dir;
    dir.mkdir("sub");
    dir.mkfifo("fifo");
    // Three ways for an input to be no plain file. The FIFO has no writer, so an ordinary blocking
    // open for reading would wait for good; the timed_out check below is what would show it.
    for (const char* name : {"missing.Q57", "sub", "fifo"}) {
        for (const char* command : {"list", "verify", "extract"}) {
            SCOPED_TRACE(std::string(command) + " " + name);
            e2e::Result r = q57(dir, {command, name});
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_FALSE(r.timed_out);
            EXPECT_TRUE(contains(r.err, "cannot open")) << r.err;
        }
    }
}

TEST(q57Cli, AFullStandardOutputIsAnIoError)
{
    DIROZEVI_NEEDS(posix);
    e2e::TempDir dir;
    // This destination lists with exit code 0 elsewhere in these tests, so the 2 expected here can
    // come only from the failed output. A listing lost on its way out must not pass as success.
    dir.write("d.Q57", text_of(compose::destination_of({worked_example()}).bytes));
    e2e::Run run;
    run.program = Q57_BINARY;
    run.args = {"list", "d.Q57"};
    run.out = e2e::Run::Out::DevFull;
    e2e::Result r = e2e::run(dir, run);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "cannot write standard output")) << r.err;
}

// ---- list --------------------------------------------------------------------------------

TEST(q57Cli, ListShowsTheWorkedExample)
{
    DIROZEVI_NEEDS(python3);
    e2e::TempDir dir;
    dir.write("d.Q57", text_of(compose::destination_of({worked_example()}).bytes));
    e2e::Result r = q57(dir, {"list", "d.Q57"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The whole output is compared, so column widths and the space between columns are part of the
    // contract. NAME takes 12 columns and PAGES the next 7; the rows built by hand in later tests
    // count on the same widths.
    EXPECT_EQ(r.out,
              "NAME          PAGES  LAST    LENGTH  SOURCE            CONVERTED         VERSION\n"
              "prog1QDX          3   212      1236  1992-10-09 14:35  1992-10-10 09:05  1.7\n"
              "1 entry, end block present\n");
    EXPECT_TRUE(r.err.empty());

    r = q57_json(dir, "d.Q57");
    EXPECT_EQ(r.exit_code, 0);
    // The packed words can be checked by hand. 47433 is 0xB949: year 92 in the top seven bits,
    // month 10 in the next four, day 9 in the low five. 931 is 14 * 64 + 35, so 14:35. Entries
    // count from 1 and offsets from 0, and data_offset 44 is the length of the header before the
    // data.
    EXPECT_EQ(r.out,
              "{\"entries\":[\n"
              "{\"index\":1,\"offset\":0,\"segment_name\":\"prog1QDX\",\"page_count\":3,"
              "\"last_page_length\":212,\"data_offset\":44,\"data_length\":1236,"
              "\"source_date\":\"1992-10-09\",\"source_time\":\"14:35\","
              "\"source_date_word\":47433,\"source_time_word\":931,"
              "\"conversion_date\":\"1992-10-10\",\"conversion_time\":\"09:05\","
              "\"conversion_date_word\":47434,\"conversion_time_word\":581,\"version\":\"1.7\"}\n"
              "],\"entry_count\":1,\"end_block\":true,\"status\":\"sound\",\"problem\":null}\n");
}

// Any byte may be in a name; dates near the 7-bit year's ends read as stored.
TEST(q57Cli, ListEscapesEveryByteOfANameAndWrapsYears)
{
    DIROZEVI_NEEDS(python3);
    e2e::TempDir dir;
    // One byte of each awkward kind: a quote, a backslash, a control byte, a byte above 0x7F and
    // DEL, between two plain letters that show nothing around them was lost.
    compose::Source odd{std::string("q\"\\\x01\xE9\x7Fz", 7), compose::pattern(2)};
    odd.source_date = 0xFF9F;                                                     // 2027-12-31
    odd.source_time = 0x05FB;                                                     // 23:59
    // The year is stored as an offset from 1900 in seven bits, so 127 is 2027 and the following
    // year comes round to 0. 0x0021 is year 0, month 1, day 1, and lists as 1900-01-01.
    compose::Destination dest = compose::destination_of({odd}, true, 0x0021, 0);  // 2028-01-01 wraps
    dir.write("d.Q57", text_of(dest.bytes));

    e2e::Result text = q57(dir, {"list", "d.Q57"});
    EXPECT_EQ(text.exit_code, 0);
    // In the table a quote stays as it is but a backslash becomes \x5C. A backslash in the listing
    // therefore always begins an escape, and a name that holds the text "\x01" cannot be mistaken
    // for one that holds the byte 1.
    EXPECT_TRUE(contains(text.out, "q\"\\x5C\\x01\\xE9\\x7Fz")) << text.out;
    EXPECT_TRUE(contains(text.out, "2027-12-31 23:59  1900-01-01 00:00")) << text.out;

    e2e::Result json = q57_json(dir, "d.Q57");
    EXPECT_TRUE(contains(json.out, "\"segment_name\":\"q\\\"\\\\\\u0001\\u00E9\\u007Fz\"")) << json.out;
    // The test holds whether char is signed or not: a byte such as 0xE9 is negative and fails the
    // lower bound, or is 233 and fails the upper one.
    for (char c : json.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
}

// Names of nine to twelve bytes end in a part shorter than eight: an escaped byte there, or
// just before it, is shown escaped, and the bytes around it exactly once.
TEST(q57Cli, ListShowsEachByteOfLongNamesOnce)
{
    struct Row {
        std::string name;
        std::string shown;
    };
    // The rows put the escaped byte in the ninth place, in the last place, and in the eighth, just
    // before the short part. The literal with \x1F is in two pieces because the letters c to f are
    // hex digits and would otherwise be read as part of the escape.
    const Row rows[] = {
        {"abcdefghi", "abcdefghi"},
        {"abcdefghijkl", "abcdefghijkl"},
        {"abcdefgh\x01", "abcdefgh\\x01"},
        {"abcdefghij\\l", "abcdefghij\\x5Cl"},
        {"abcdefghijk\xE9", "abcdefghijk\\xE9"},
        {"abcdefg\x7Fijkl", "abcdefg\\x7Fijkl"},
        {"a\x1F"
         "cdefghijk",
         "a\\x1Fcdefghijk"},
        {"abcdefgh", "abcdefgh"},
    };
    std::vector<compose::Source> sources;
    for (const Row& r : rows) sources.push_back({r.name, compose::pattern(3)});
    e2e::TempDir dir;
    dir.write("d.Q57", text_of(compose::destination_of(sources).bytes));

    e2e::Result res = q57(dir, {"list", "d.Q57"});
    EXPECT_EQ(res.exit_code, 0);
    for (const Row& r : rows) {
        // Builds the start of the row as the table should print it: the name filled to 12 columns,
        // then the page count in 7. An escaped name can be longer, such as the 15 characters of
        // "abcdefghijk\xE9"; it gets no filling, and the condition also keeps the unsigned
        // subtraction from wrapping round.
        std::string cell = r.shown + std::string(r.shown.size() < 12 ? 12 - r.shown.size() : 0, ' ') + "      1";
        // The leading newline ties the name to the start of a line and the page count closes it,
        // so a byte shown twice or left out breaks the match. 4 is the stored length of three
        // bytes and their pad.
        EXPECT_TRUE(contains(res.out, "\n" + cell + "     4")) << r.shown << "\n" << res.out;
    }
}

// A stamp that is no date (the converter's 1980-00-00 for a source it could not date, or a
// damaged field) lists as "-" and as null; the packed words stay as numbers.
TEST(q57Cli, ListShowsAStampThatIsNoDateAsADash)
{
    DIROZEVI_NEEDS(python3);
    // The words pack as year, month and day in 7, 4 and 5 bits, and as hour * 64 + minute. 0xB9A9
    // is thus 1992, month 13, day 9, and 0x03BC is 14 * 64 + 60. Each bad row sits next to a
    // limit, and the last two rows show that the final valid values still list.
    struct Row {
        std::uint16_t date;
        std::uint16_t time;
        const char* listed;  // "" for no date
    };
    const Row rows[] = {
        {0xA000, 0x0000, ""},                  // 1980, month 0, day 0
        {0xB9A9, 0x03A3, ""},                  // month 13
        {0xB940, 0x03A3, ""},                  // day 0
        {0xB85E, 0x03A3, ""},                  // 30 February
        {0xB89F, 0x03A3, ""},                  // 31 April
        {0xB949, 0x0600, ""},                  // 24:00
        {0xB949, 0x03BC, ""},                  // 14:60
        {0xB85D, 0x05FB, "1992-02-29 23:59"},  // the last minute of a leap day
        {0xB99F, 0x0000, "1992-12-31 00:00"},
    };
    std::vector<compose::Source> sources;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        compose::Source s{std::string("s").append(std::to_string(i)), compose::pattern(2)};
        s.source_date = rows[i].date;
        s.source_time = rows[i].time;
        sources.push_back(s);
    }
    e2e::TempDir dir;
    dir.write("d.Q57", text_of(compose::destination_of(sources).bytes));
    e2e::Result text = q57(dir, {"list", "d.Q57"});
    // A stamp that is no date is not a fault of the file: both forms of the listing still end with
    // 0.
    EXPECT_EQ(text.exit_code, 0) << text.err;
    e2e::Result json = q57_json(dir, "d.Q57");
    EXPECT_EQ(json.exit_code, 0) << json.err;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(i);
        std::string name = std::string("s").append(std::to_string(i));
        // A date and time take 16 columns, so the dash is followed by 15 spaces. Without the
        // filling the conversion date behind it would slip to the left.
        std::string listed = *row.listed ? std::string(row.listed) : "-" + std::string(15, ' ');
        std::string table_row =
            name + std::string(16, ' ') + "1     2         2  " + listed + "  1992-10-10 09:05  1.7\n";
        EXPECT_TRUE(contains(text.out, table_row)) << text.out;
        // The date is the first ten characters of the listed text and the time starts at the
        // eleventh, past the space. Both become null together: the row with 0xB949 and 0x0600 has
        // a good date but the hour 24, and neither half is shown.
        std::string date = *row.listed ? "\"" + std::string(row.listed, 10) + "\"" : "null";
        std::string time = *row.listed ? "\"" + std::string(row.listed + 11) + "\"" : "null";
        EXPECT_TRUE(contains(json.out, "\"source_date\":" + date + ",\"source_time\":" + time +
                                           ",\"source_date_word\":" + std::to_string(row.date) +
                                           ",\"source_time_word\":" + std::to_string(row.time) + ","))
            << json.out;
    }
}

// Every kind of file a script may meet gives JSON that a real parser reads.
TEST(q57Cli, ListJsonOfEveryKindOfFileIsReadByARealParser)
{
    DIROZEVI_NEEDS(python3);
    if (!q57test::have_json_parser()) GTEST_SKIP() << "python3 was not found when the build was configured";
    compose::Source odd{std::string("a\"\\\x01\xE9\x7F/", 7), compose::pattern(3)};
    odd.source_date = 0xA000;
    compose::Destination dest = compose::destination_of({{"first", compose::pattern(600)}, odd});
    Bytes broken = dest.bytes;
    // Page size 256 in the second header breaks a rule after one good entry, so the JSON has to be
    // closed properly with a problem in it.
    compose::put_word(broken, dest.entry_offsets[1] + compose::offset::page_size, 256);
    Bytes trailing = dest.bytes;
    trailing.insert(trailing.end(), 120, 'x');
    // Besides a sound file these are a lone end block, no bytes at all, a file without its end
    // block, one cut inside the second entry, one with a broken header and one with bytes after
    // the end. Exit codes are left to other tests; what counts here is that the output stays one
    // whole JSON document even when the walk stops early.
    const std::pair<const char*, Bytes> files[] = {
        {"sound.Q57", dest.bytes},
        {"no-entry.Q57", Bytes(44, 0)},
        {"empty.Q57", {}},
        {"stopped.Q57", Bytes(dest.bytes.begin(), dest.bytes.begin() + dest.end_offset)},
        {"cut.Q57", Bytes(dest.bytes.begin(), dest.bytes.begin() + dest.entry_offsets[1] + 50)},
        {"broken.Q57", broken},
        {"trailing.Q57", trailing},
    };
    e2e::TempDir dir;
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        dir.write(name, text_of(bytes));
        e2e::Result r = q57(dir, {"list", "--json", name});
        EXPECT_EQ(r.out.rfind("{\"entries\":[", 0), 0u) << r.out;
        EXPECT_TRUE(parses_as_json(dir, r.out));
    }
}

TEST(q57Cli, ListOfABrokenFileShowsTheEntriesBeforeTheBreak)
{
    DIROZEVI_NEEDS(python3);
    e2e::TempDir dir;
    compose::Destination dest = compose::destination_of({{"a", compose::pattern(10)}, {"b", compose::pattern(20)}});
    // The second header is spoiled and the first entry is left whole. Entries are listed up to the
    // break, so "a" appears and "b" does not, although its name is still in the file.
    compose::put_word(dest.bytes, dest.entry_offsets[1] + compose::offset::segment_kind, 5);
    dir.write("d.Q57", text_of(dest.bytes));

    e2e::Result r = q57(dir, {"list", "d.Q57"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.out, "\na    ")) << r.out;
    EXPECT_FALSE(contains(r.out, "\nb    ")) << r.out;
    // The end block is still there in the bytes, but the listing stops at the bad header and never
    // gets to it, so it counts as absent.
    EXPECT_TRUE(contains(r.out, "1 entry, no end block\n")) << r.out;
    EXPECT_TRUE(contains(r.err, "[segment_kind]")) << r.err;

    r = q57_json(dir, "d.Q57");
    EXPECT_EQ(r.exit_code, 1);
    // The offset is counted from the start of the file and points at the field that broke the
    // rule, not at the start of its entry.
    EXPECT_TRUE(contains(r.out, "\"status\":\"unsound\",\"problem\":{\"offset\":" +
                                    std::to_string(dest.entry_offsets[1] + compose::offset::segment_kind) +
                                    ",\"rule\":\"segment_kind\""))
        << r.out;
}

// ---- verify ------------------------------------------------------------------------------

TEST(q57Cli, VerifyTellsSoundIncompleteAndUnsoundApart)
{
    e2e::TempDir dir;
    compose::Destination dest =
        compose::destination_of({{"first", compose::pattern(600)}, {"second", compose::pattern(7)}});
    dir.write("sound.Q57", text_of(dest.bytes));
    dir.write("empty.Q57", "");
    dir.write("none.Q57", text_of(compose::destination_of({}).bytes));
    dir.write("one.Q57", text_of(compose::destination_of({{"only", compose::pattern(3)}}).bytes));
    // Cut exactly where the end block begins: both entries are complete, and still the file is
    // incomplete. A conversion that stopped between two entries looks like this.
    dir.write("stopped.Q57", text_of(Bytes(dest.bytes.begin(), dest.bytes.begin() + dest.end_offset)));
    // 50 bytes into the second entry is its 44-byte header and 6 of the 8 stored data bytes. The
    // name is already known, so the message can give it, while "first" remains the last complete
    // entry.
    dir.write("cut.Q57", text_of(Bytes(dest.bytes.begin(), dest.bytes.begin() + dest.entry_offsets[1] + 50)));
    Bytes damaged = dest.bytes;
    compose::put_word(damaged, dest.entry_offsets[1] + compose::offset::page_size, 256);
    dir.write("damaged.Q57", text_of(damaged));

    Bytes trailing = dest.bytes;
    trailing.insert(trailing.end(), 120, 7);  // the message counts them; it is no byte's value
    dir.write("trailing.Q57", text_of(trailing));

    // What `says` means depends on the exit code. For 0 it is the count that goes into a line
    // compared as a whole; otherwise it is a piece to be found in the message.
    struct Row {
        const char* file;
        int exit_code;
        std::string says;
    };
    // The length of the sound file is also the offset of the first byte after its end block, so
    // the expected message has the same number twice.
    const std::string end = std::to_string(dest.bytes.size());
    const Row rows[] = {
        {"sound.Q57", 0, "2 entries"},
        {"none.Q57", 0, "0 entries"},
        {"one.Q57", 0, "1 entry"},
        {"trailing.Q57", 1,
         "unsound at offset " + end + ": nothing may follow the end block, found 120 bytes at offset " + end +
             " [nothing_after_end]"},
        {"empty.Q57", 1, "incomplete at offset 0: the end block is missing; no entry is complete"},
        {"stopped.Q57", 1, "the end block is missing; the last complete entry is entry 2 \"second\""},
        {"cut.Q57", 1, "entry 2 \"second\"); the last complete entry is entry 1 \"first\""},
        {"damaged.Q57", 1, "page_size must be 512, found 256 [page_size]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        e2e::Result r = q57(dir, {"verify", row.file});
        EXPECT_EQ(r.exit_code, row.exit_code);
        // A verdict goes to one stream only: sound to standard output, everything else to standard
        // error with the program and the file in front. The other stream must be empty.
        if (row.exit_code == 0) {
            EXPECT_EQ(r.out, std::string(row.file) + ": sound: " + row.says + " and the end block\n");
            EXPECT_TRUE(r.err.empty());
        } else {
            EXPECT_TRUE(contains(r.err, row.says)) << r.err;
            EXPECT_TRUE(r.out.empty());
            EXPECT_EQ(r.err.rfind(std::string("q57: ") + row.file + ": ", 0), 0u) << r.err;
        }
    }
}

// ---- extract -----------------------------------------------------------------------------

// A hostile destination names files that would leave DIR; only the harmless one is written.
TEST(q57Cli, ExtractRefusesNamesThatWouldLeaveTheDirectory)
{
    // The name with a NUL needs its length given, or the literal would end at "a". Besides the
    // names that are paths, the list has an empty one, one of spaces only, and names with control
    // bytes, which could act on a terminal.
    const std::string bad_names[] = {
        "", ".", "..", "../escape", "a/b", "/tmp", "   ", "\x1b[2J", std::string("a\0b", 3), "tab\there", "del\x7f"};
    std::vector<compose::Source> sources{{"good", compose::pattern(5)}};
    for (const std::string& n : bad_names) sources.push_back({n, compose::pattern(3)});
    // --force allows existing files to be replaced and nothing more: the refusals and the exit
    // code are the same with it.
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "");
        e2e::TempDir dir;
        dir.mkdir("out");
        dir.write("d.Q57", text_of(compose::destination_of(sources).bytes));
        std::vector<std::string> args{"extract"};
        if (force) args.push_back("--force");
        args.insert(args.end(), {"d.Q57", "out"});
        e2e::Result r = q57(dir, args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        // Five bytes are stored as six, and without --strip-pad the zero pad is written too. The
        // same zero is added wherever these tests extract data of odd length.
        EXPECT_EQ(dir.read("out/good"), text_of(compose::pattern(5)) + '\0');
        std::size_t refusals = 0;
        // Counts how often the word occurs, which has to match the number of bad names. Each
        // refusal may use it once, and no other message, such as a summary, may use it at all.
        for (std::size_t p = r.err.find("refused"); p != std::string::npos; p = r.err.find("refused", p + 1))
            ++refusals;
        EXPECT_EQ(refusals, std::size(bad_names)) << r.err;
        EXPECT_FALSE(dir.exists("escape"));
        // "out/a" would appear if the directory of "a/b" were made, or if "a\0b" were cut at its
        // NUL on the way to the system.
        EXPECT_FALSE(dir.exists("out/a"));
    }
}

TEST(q57Cli, ExtractKeepsExistingFilesUnlessForcedAndNeverFollowsLinks)
{
    DIROZEVI_NEEDS(posix);
    e2e::TempDir dir;
    compose::Bytes data = compose::pattern(8);
    dir.write("d.Q57", text_of(compose::destination_of({{"kept", data}, {"link", data}}).bytes));
    dir.write("kept", "old");
    dir.write("target", "target");
    dir.symlink("target", "link");

    e2e::Result r = q57(dir, {"extract", "d.Q57"});  // DIR defaults to the current directory
    // A file that is in the way gives 2, while a name refused for what the destination says gives
    // 1.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "kept: already exists; --force replaces it")) << r.err;
    EXPECT_EQ(dir.read("kept"), "old");

    r = q57(dir, {"extract", "--force", "d.Q57", "."});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "link: is a symbolic link, not followed")) << r.err;
    // The forced run still ends with 2 because of the link, but "kept" has its new data: one entry
    // that fails does not undo another.
    EXPECT_EQ(dir.read("kept"), text_of(data));
    EXPECT_EQ(dir.read("target"), "target");
}

// --force replaces a file only with complete data, and replaces the name, never the file
// behind it: a hard link to a file outside DIR keeps that file as it was, and a write that
// fails part of the way leaves the old file.
TEST(q57Cli, ExtractForceReplacesANameOnlyWithCompleteData)
{
    DIROZEVI_NEEDS(rlimit);
    e2e::TempDir dir;
    compose::Bytes small = compose::pattern(6, 2);
    compose::Bytes big = compose::pattern(300000, 3);
    dir.write("d.Q57", text_of(compose::destination_of({{"linked", small}, {"big", big}}).bytes));
    dir.mkdir("out");
    dir.write("outside", "not to be touched");
    // Both names now lead to one file. Opening out/linked and writing into it would change
    // "outside" too; only putting a new file under the name leaves it alone.
    ASSERT_EQ(::link(dir.file("outside").c_str(), dir.file("out/linked").c_str()), 0);
    dir.write("out/big", "the old big file");

    // The file-size limit lets the small entry through and cuts the big one short.
    e2e::Run limited;
    limited.program = Q57_BINARY;
    limited.args = {"extract", "--force", "d.Q57", "out"};
    // The limit lies between the two entries: 6 bytes pass and 300000 do not, so the write fails
    // after part of the data has been written.
    limited.fsize = 100000;
    e2e::Result r = e2e::run(dir, limited);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "out/big: cannot write")) << r.err;
    EXPECT_EQ(dir.read("outside"), "not to be touched");
    // The finished entry must be in place although the next one failed. If replacements wait under
    // temporary names, giving up on the big one must not give up on those already complete.
    EXPECT_EQ(dir.read("out/linked"), text_of(small));
    EXPECT_EQ(dir.read("out/big"), "the old big file");
    // The exact list of names also shows that no temporary file was left by the failed write.
    EXPECT_EQ(names_in(dir, "out"), (std::vector<std::string>{"big", "linked"}));

    // The same command without the limit now succeeds, so the failed run left nothing behind that
    // stands in its way.
    r = q57(dir, {"extract", "--force", "d.Q57", "out"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.read("out/big"), text_of(big));
    EXPECT_EQ(dir.read("outside"), "not to be touched");
}

// An entry named after FILE itself, in FILE's own directory, and a second entry of a name
// already written are refused (exit 1); the other entries are still written.
TEST(q57Cli, ExtractRefusesTheFileItselfAndANameWrittenBefore)
{
    compose::Bytes first = compose::pattern(5, 4);
    compose::Bytes again = compose::pattern(7, 5);
    compose::Bytes other = compose::pattern(9, 6);
    struct Row {
        const char* file;  // FILE's name, in the directory extracted into
        std::vector<compose::Source> entries;
        const char* refusal;
        const char* kept_name;  // holds `first` afterwards
    };
    // In the first row the destination is itself called "self", so writing that entry would
    // replace the file being read. In the second the clash is between two entries and the file has
    // a name of its own. "other" comes last in both, to show that extraction goes on after a
    // refusal.
    const Row rows[] = {
        {"self",
         {{"self", first}, {"other", other}},
         "entry 1 \"self\": refused: the name is the file being extracted",
         nullptr},
        {"d.Q57",
         {{"twice", first}, {"twice", again}, {"other", other}},
         "entry 2 \"twice\": refused: an earlier entry has the same name",
         "twice"},
    };
    for (const Row& row : rows) {
        const std::string file = text_of(compose::destination_of(row.entries).bytes);
        // Neither refusal may depend on --force. With it, the second "twice" would otherwise
        // replace the first, and one entry's data would be lost without a word.
        for (bool force : {false, true}) {
            SCOPED_TRACE(std::string(row.file) + (force ? " --force" : ""));
            e2e::TempDir dir;
            dir.write(row.file, file);
            std::vector<std::string> args{"extract"};
            if (force) args.push_back("--force");
            args.insert(args.end(), {row.file, "."});
            e2e::Result r = q57(dir, args);
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_TRUE(contains(r.err, std::string(row.file) + ": " + row.refusal)) << r.err;
            EXPECT_EQ(dir.read(row.file), file);
            EXPECT_EQ(dir.read("other"), text_of(other) + '\0');
            // All that may be in the directory afterwards: the input, "other" and, where there is
            // one, the name first written. It is sorted below because the vectors are compared
            // position by position.
            std::vector<std::string> names{"other", row.file};
            if (row.kept_name != nullptr) {
                EXPECT_EQ(dir.read(row.kept_name), text_of(first) + '\0');
                names.push_back(row.kept_name);
            }
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names_in(dir, "."), names);
        }
    }
}

// The pad byte and --strip-pad, one row per kind of ending; lengths cross the copy chunk.
TEST(q57Cli, ExtractKeepsDataAsStoredAndStripsOnlyAFinalZero)
{
    struct Row {
        const char* name;
        Bytes data;
        std::size_t kept;      // bytes written without --strip-pad
        std::size_t stripped;  // with it
    };
    Bytes even_zero = compose::pattern(1024);
    even_zero.back() = 0;
    // Only one final zero is removed, whether it is a pad or data. "odd" goes from 512 back to
    // 511, but "evenzero" loses a zero of its own and ends at 1023. "zero" is stored as two zero
    // bytes and keeps one, so the stripping does not run on through a row of zeros.
    const Row rows[] = {
        {"odd", compose::pattern(511), 512, 511},
        {"even", compose::pattern(200000), 200000, 200000},
        {"evenzero", even_zero, 1024, 1023},
        {"one", {0x41}, 2, 1},
        {"zero", {0x00}, 2, 1},
    };
    std::vector<compose::Source> sources;
    for (const Row& row : rows) sources.push_back({row.name, row.data});
    e2e::TempDir dir;
    dir.write("d.Q57", text_of(compose::destination_of(sources).bytes));
    dir.mkdir("kept");
    dir.mkdir("stripped");
    ASSERT_EQ(q57(dir, {"extract", "d.Q57", "kept"}).exit_code, 0);
    ASSERT_EQ(q57(dir, {"extract", "--strip-pad", "d.Q57", "stripped"}).exit_code, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes padded = row.data;
        // Makes the stored form from the source data: 511 bytes grow to 512 with a zero, while for
        // rows of even length the size is already right and nothing changes. The stripped form is
        // then just a shorter prefix of it.
        padded.resize(row.kept, 0);
        std::string kept = dir.read(std::string("kept/") + row.name);
        EXPECT_TRUE(e2e::bytes_equal(text_of(padded), kept));
        std::string stripped = dir.read(std::string("stripped/") + row.name);
        EXPECT_TRUE(e2e::bytes_equal(text_of(padded).substr(0, row.stripped), stripped));
    }
}

TEST(q57Cli, ExtractStopsAtABreakAndAtAFailedWrite)
{
    DIROZEVI_NEEDS(rlimit);
    e2e::TempDir dir;
    compose::Destination dest =
        compose::destination_of({{"first", compose::pattern(4)}, {"big", compose::pattern(300000)}});
    // The cut leaves the big entry its whole header and 956 bytes of data. That is enough to know
    // its name and begin a file, yet no a/big may remain, because its data never became complete.
    dir.write("cut.Q57", text_of(Bytes(dest.bytes.begin(), dest.bytes.begin() + dest.entry_offsets[1] + 1000)));
    dir.write("d.Q57", text_of(dest.bytes));
    dir.mkdir("a");
    dir.mkdir("b");

    e2e::Result r = q57(dir, {"extract", "cut.Q57", "a"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "incomplete")) << r.err;
    EXPECT_EQ(dir.read("a/first"), text_of(compose::pattern(4)));
    EXPECT_FALSE(dir.exists("a/big"));

    // A file-size limit makes the big entry's write fail: reported, and no part file left.
    e2e::Run limited;
    limited.program = Q57_BINARY;
    limited.args = {"extract", "d.Q57", "b"};
    limited.fsize = 100000;
    r = e2e::run(dir, limited);
    // The destination is sound here and the trouble is on the writing side, so the code is 2,
    // where the cut file above gave 1.
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "b/big: cannot write")) << r.err;
    // Listing the directory is stricter than asking whether b/big exists: a part file under a
    // temporary name would show as well.
    EXPECT_EQ(names_in(dir, "b"), std::vector<std::string>{"first"});
}

}  // namespace
