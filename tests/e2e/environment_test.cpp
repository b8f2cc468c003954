// The environment end to end: SOURCE_DATE_EPOCH makes a job's bytes repeatable, the
// drive variables put each drive letter on a host directory, and a value the program
// cannot use stops it before the banner.
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/console_texts.h"
#include "e2e/harness.h"

namespace {

using e2e::Banner;
using e2e::crlf;
using e2e::EndOfJob;
using e2e::job;
using e2e::progress_line;
using e2e::TempDir;

using Variables = std::vector<std::pair<std::string, std::string>>;

// Conversion date and time, then source date and time, of the descriptor at byte `at`.
using Stamps = std::array<unsigned, 4>;
// Reads four big-endian 16-bit fields from the descriptor that begins at `at`, in the order of
// `Stamps`. `at()` throws on a destination that is too short, so callers check the size first.
Stamps stamps(std::string_view dest, std::size_t at)
{
    Stamps out{};
    for (std::size_t i = 0; i < 4; ++i) {
        // The two pairs are not adjacent: i = 0 and 1 give offsets 22 and 24, while i = 2 and 3
        // give 34 and 36, the 30 already allowing for the 4 that `2 * i` adds.
        std::size_t field = at + (i < 2 ? 22 : 30) + 2 * i;
        // Without the cast to unsigned char a byte such as 0xB9 would be sign-extended where char
        // is signed, and spoil the high bits.
        out[i] = static_cast<unsigned>(static_cast<unsigned char>(dest.at(field))) << 8 |
                 static_cast<unsigned char>(dest.at(field + 1));
    }
    return out;
}

// 2001-09-09 01:46:40 UTC; 10:46 in Tokyo. Packs to 101*512 + 9*32 + 9 and 1*64 + 46.
const char* const Epoch = "1000000000";
// A date packs as (year - 1900) * 512 + month * 32 + day, a time as hour * 64 + minute.
constexpr unsigned EpochDate = 52009, EpochTime = 110;
constexpr Stamps AllEpoch = {EpochDate, EpochTime, EpochDate, EpochTime};

// Runs one job three times in the same directory, changing first the clock and zone, then the
// sources' own times as well, and compares the destinations byte for byte.
TEST(SourceDateEpoch, SameJobGivesTheSameBytesAtAnyHourInAnyZoneAfterATouch)
{
    DIROZEVI_NEEDS(faketime);
    TempDir dir;
    const char* const sources[] = {"a.x", "b.x", "c.x"};
    std::uint32_t seed = 40;
    for (const char* s : sources) {
        dir.write(s, e2e::random_bytes(700, seed++));
        // 2020 is later than the 2001 moment, so the source stamps have to be clamped; that is why
        // `AllEpoch` is expected for them too.
        dir.set_mtime(s, 2020, 3, 4, 5, 6, 7, "UTC");
    }
    // Each run writes the same out.Q57, so the bytes are returned before the next run replaces
    // them. The exit code is checked with EXPECT because ASSERT cannot be used in a lambda that
    // returns a value.
    auto run_at = [&](const char* clock, const char* tz) {
        e2e::Run r = job({"=out", "a.x", "version-1-2", "b.x", "c.x"});
        r.env = {{"SOURCE_DATE_EPOCH", Epoch}, {"TZ", tz}};
        r.faketime = clock;
        e2e::Result res = e2e::run(dir, r);
        EXPECT_EQ(res.exit_code, 0) << res.out;
        return dir.read("out.Q57");
    };

    const std::string first = run_at("2030-01-01 10:00:00", "UTC");
    const std::string later = run_at("2030-01-01 11:00:00", "Asia/Tokyo");
    // A null times argument sets both file times to the present. This happens in the test process,
    // outside the job's faked clock, and still lands after the 2001 moment.
    for (const char* s : sources) ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(s).c_str(), nullptr, 0), 0);
    const std::string touched = run_at("2031-07-08 12:13:14", "Asia/Tokyo");

    EXPECT_TRUE(e2e::bytes_equal(first, later));
    EXPECT_TRUE(e2e::bytes_equal(first, touched));
    // Every stamp is the moment itself, in UTC.
    ASSERT_EQ(first.size(), 3 * (44 + 700 + 4) + 44u);
    // Entries start at 0, 748 and 1496. The bound stops short of the closing 44 bytes at 2244,
    // which carry no stamps. The size asserted above also keeps the unsigned subtraction from
    // wrapping.
    for (std::size_t at = 0; at < first.size() - 44; at += 44 + 700 + 4) EXPECT_EQ(stamps(first, at), AllEpoch);
}

// Each row converts one three-byte source and compares all four stamps, so a zone shift, a missed
// clamp or a wrong year shows up in its own field.
TEST(SourceDateEpoch, StampsAreInUtcAndNoSourceIsLaterThanTheMoment)
{
    DIROZEVI_NEEDS(faketime);
    struct Row {
        const char* what;
        const char* epoch;
        int year, month, day, hour, minute, second;  // of the source, in UTC
        Stamps stamps;
    };
    // The year has 7 bits, counted from 1900. 2028 is 128, which wraps to 0, so January 1 gives
    // 0x0021 (32 + 1); 2040 wraps to 12, giving 0x1822 for January 2. The source stamp 0xA000 is
    // 80 * 512: year 1980 with month and day zero.
    const Row rows[] = {
        // 1995-06-15 12:34 UTC stays as it is; in Tokyo it would read 21:34.
        {"earlier source kept", Epoch, 1995, 6, 15, 12, 34, 0, {EpochDate, EpochTime, 48847, 802}},
        {"same second kept", Epoch, 2001, 9, 9, 1, 46, 40, AllEpoch},
        {"one second later clamped", Epoch, 2001, 9, 9, 1, 46, 41, AllEpoch},
        {"leading zeros", "0001000000000", 2020, 1, 1, 0, 0, 0, AllEpoch},
        // 1970 is a conversion date like any other, but no source stamp of the old system.
        {"the epoch itself", "0", 2020, 1, 1, 0, 0, 0, {35873, 0, 0xA000, 0}},
        // 2028-01-01 00:00 UTC: the 7-bit year wraps as for the clock.
        {"year that wraps", "1830297600", 2027, 12, 31, 23, 59, 59, {0x0021, 0, 0xFF9F, 0x05FB}},
        // Empty is unset: the clock and the source in Tokyo time, nothing clamped.
        {"empty", "", 2040, 1, 2, 3, 4, 0, {0xDA21, 0x00C0, 0x1822, 0x0304}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.write("a.x", "abc");
        dir.set_mtime("a.x", row.year, row.month, row.day, row.hour, row.minute, row.second, "UTC");
        e2e::Run r = job({"=out", "a.x"});
        // Tokyo is nine hours ahead of UTC, so a stamp taken in local time by mistake cannot
        // match. Only the empty row expects local time: its source at 03:04 UTC reads 12:04, or
        // 0x0304.
        r.env = {{"SOURCE_DATE_EPOCH", row.epoch}, {"TZ", "Asia/Tokyo"}};
        // Far from every moment in the table, so a conversion stamp taken from the clock is
        // recognised. libfaketime reads it as local time, hence 2009-01-01 03:00 (0xDA21, 0x00C0)
        // in the empty row.
        r.faketime = "2009-01-01 03:00:00";

        e2e::Result res = e2e::run(dir, r);

        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + progress_line("a.x", 3) + EndOfJob, res.out));
        EXPECT_EQ(res.exit_code, 0);
        const std::string dest = dir.read("out.Q57");
        // Descriptor, "abc" made even with one more byte, four zero bytes, and the closing 44
        // bytes.
        ASSERT_EQ(dest.size(), 44 + 4 + 4 + 44u);
        EXPECT_EQ(stamps(dest, 0), row.stamps);
    }
}

// Each row sets a single variable for a job that would otherwise have a source to convert, so the
// refusal can only come from that value.
TEST(Environment, ValueThatCannotBeUsedStopsBeforeTheBannerAndCreatesNothing)
{
    DIROZEVI_NEEDS(posix_names);
    struct Row {
        const char* name;
        std::string value;
        // All that the job prints, without its line end; the comparison below is exact, so a
        // banner before it or a report after it fails the row.
        std::string line;
    };
    // 9223372036854775808 is 2^63, one more than a signed 64-bit time can hold. In the row with a
    // line break, "\r" and "\n" each turn into one "?".
    const Row rows[] = {
        {"SOURCE_DATE_EPOCH", "-1", "!!  SOURCE_DATE_EPOCH=-1  is not a number of seconds."},
        {"SOURCE_DATE_EPOCH", "1e9", "!!  SOURCE_DATE_EPOCH=1e9  is not a number of seconds."},
        {"SOURCE_DATE_EPOCH", " 123", "!!  SOURCE_DATE_EPOCH= 123  is not a number of seconds."},
        {"SOURCE_DATE_EPOCH", "123abc", "!!  SOURCE_DATE_EPOCH=123abc  is not a number of seconds."},
        {"SOURCE_DATE_EPOCH", "+123", "!!  SOURCE_DATE_EPOCH=+123  is not a number of seconds."},
        // Numbers past what the host turns into a date: beyond its time type, and within it but
        // beyond its calendar.
        {"SOURCE_DATE_EPOCH", "9223372036854775808", "!!  SOURCE_DATE_EPOCH=9223372036854775808  is out of range."},
        {"SOURCE_DATE_EPOCH", "99999999999999999999", "!!  SOURCE_DATE_EPOCH=99999999999999999999  is out of range."},
        {"SOURCE_DATE_EPOCH", "9223372036854775807", "!!  SOURCE_DATE_EPOCH=9223372036854775807  is out of range."},
        // The value is shown as the program holds any text, cut at 79 characters.
        {"SOURCE_DATE_EPOCH", std::string(100, 'x'),
         "!!  SOURCE_DATE_EPOCH=" + std::string(79, 'x') + "  is not a number of seconds."},
        // The line stays one line.
        {"SOURCE_DATE_EPOCH", "12\r\n3", "!!  SOURCE_DATE_EPOCH=12??3  is not a number of seconds."},
        {"DIROZEVI_DRIVE_D", "src", "!!  DIROZEVI_DRIVE_D=src  is not an absolute path."},
        {"DIROZEVI_DRIVE_c", "./c", "!!  DIROZEVI_DRIVE_c=./c  is not an absolute path."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        TempDir dir;
        dir.write("a.x", "abc");
        e2e::Run r = job({"=out", "a.x"});
        r.env = {{row.name, row.value}};

        e2e::Result res = e2e::run(dir, r);

        EXPECT_TRUE(e2e::bytes_equal(crlf({row.line}), res.out));
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(res.exit_code, 2);
        // The set is compared whole: the source must still be there, and no out.Q57 beside it, not
        // even an empty one.
        EXPECT_EQ(dir.files(), std::set<std::string>{"a.x"});
    }
}

// Every row gets the same directory tree and differs in variables, working directory and
// arguments. The length in the progress line tells which file was read, and `made` tells where the
// destination went.
TEST(DriveMapping, NamesOnAMappedDriveLieUnderItsDirectory)
{
    DIROZEVI_NEEDS(posix_names);
    struct Row {
        const char* what;
        Variables env;  // a value beginning with "@" is a path below the test's directory
        const char* workdir;
        std::vector<std::string> args;
        std::string out;  // after the banner and its empty line
        int exit_code;
        // Files that exist after the job and did not before, relative to the test's directory;
        // empty when the job must create nothing.
        std::set<std::string> made;
    };
    // The console shows the name in the job's terms, not the host's: lower case with .QDX added,
    // even where the job says D:\SRC\PROG1 and the file is d/Src/PROG1.QDX.
    const std::string prog1 = progress_line("d:\\src\\prog1.QDX", 3);
    // An absolute path that leads to no directory is not refused before the banner like a relative
    // one; it fails only when the destination on that drive is opened.
    const std::string report3 =
        crlf({"", "**  File I/O Error 3   Path not found", " File d:\\out.Q57", " Program terminated."});
    const Row rows[] = {
        {"from the root of the drive",
         {{"DIROZEVI_DRIVE_D", "@d"}},
         "work",
         {"=out", "d:\\src\\prog1"},
         prog1 + EndOfJob,
         0,
         {"work/out.Q57"}},
        {"relative, working directory outside",
         {{"DIROZEVI_DRIVE_D", "@d"}},
         "work",
         {"=out", "d:prog2.txt"},
         progress_line("d:prog2.txt", 4) + EndOfJob,
         0,
         {"work/out.Q57"}},
        {"relative, working directory inside",
         {{"DIROZEVI_DRIVE_D", "@d"}},
         "d/sub",
         {"=d:out", "d:prog2.txt"},
         progress_line("d:prog2.txt", 6) + EndOfJob,
         0,
         {"d/sub/out.Q57"}},
        {"inside, from the root",
         {{"DIROZEVI_DRIVE_D", "@d"}},
         "d/sub",
         {"=out", "d:\\prog2.txt"},
         progress_line("d:\\prog2.txt", 4) + EndOfJob,
         0,
         {"d/sub/out.Q57"}},
        {"parameter file on c: names sources on d:",
         {{"DIROZEVI_DRIVE_C", "@c"}, {"DIROZEVI_DRIVE_D", "@d"}},
         "work",
         {"paramin-c:\\tools\\job.par"},
         prog1 + progress_line("d:prog2.txt", 4) + EndOfJob,
         0,
         {"c/out/job.Q57"}},
        {"source path on a mapped drive",
         {{"DIROZEVI_DRIVE_D", "@d"}},
         "work",
         {"=out", "sourcepath-d:\\src", "prog1"},
         prog1 + EndOfJob,
         0,
         {"work/out.Q57"}},
        {"letter in either case",
         {{"DIROZEVI_DRIVE_d", "@d"}},
         "work",
         {"=out", "D:\\SRC\\PROG1"},
         prog1 + EndOfJob,
         0,
         {"work/out.Q57"}},
        {"upper-case name first",
         {{"DIROZEVI_DRIVE_D", "@d"}, {"DIROZEVI_DRIVE_d", "@c"}},
         "work",
         {"=out", "d:\\src\\prog1"},
         prog1 + EndOfJob,
         0,
         {"work/out.Q57"}},
        {"trailing \"/\"",
         {{"DIROZEVI_DRIVE_D", "@d//"}},
         "work",
         {"=out", "d:\\src\\prog1"},
         prog1 + EndOfJob,
         0,
         {"work/out.Q57"}},
        {"other letters keep dropping the prefix",
         {{"DIROZEVI_DRIVE_D", "@d"}},
         "work",
         {"=out", "e:prog2.txt"},
         progress_line("e:prog2.txt", 8) + EndOfJob,
         0,
         {"work/out.Q57"}},
        {"empty is unset",
         {{"DIROZEVI_DRIVE_D", ""}},
         "work",
         {"=out", "d:prog2.txt"},
         progress_line("d:prog2.txt", 8) + EndOfJob,
         0,
         {"work/out.Q57"}},
        {"just the drive names its directory",
         {{"DIROZEVI_DRIVE_D", "@d"}},
         "work",
         {"=out", "d:"},
         crlf({"*** File does not exist: d:"}),
         2,
         {}},
        {"the directory itself is not found without case",
         {{"DIROZEVI_DRIVE_D", "@D"}},
         "work",
         {"=d:\\out", "a.x"},
         report3,
         3,
         {}},
        {"a missing directory", {{"DIROZEVI_DRIVE_D", "@missing"}}, "work", {"=d:\\out", "a.x"}, report3, 3, {}},
        {"a file for the directory", {{"DIROZEVI_DRIVE_D", "@work/a.x"}}, "work", {"=d:\\out", "a.x"}, report3, 3, {}},
        // A directory whose name begins with the drive's does not lie inside it.
        {"working directory beside the drive's, its name longer",
         {{"DIROZEVI_DRIVE_D", "@d"}},
         "dd",
         {"=d:out", "d:a.txt"},
         progress_line("d:a.txt", 5) + EndOfJob,
         0,
         {"d/out.Q57"}},
        {"destination that is a source on the drive",
         {{"DIROZEVI_DRIVE_D", "@d"}},
         "work",
         {"=d:\\src\\prog1.qdx", "d:\\src\\prog1"},
         crlf({"*** Destination is an input file: d:\\src\\prog1.qdx"}),
         5,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        // The mixed case is deliberate: jobs ask for \src\prog1, so names below the mapped
        // directory must be matched without regard to case. The mapped directory itself is not, as
        // the "@D" row shows.
        dir.write("d/Src/PROG1.QDX", "one");
        // The three prog2.txt files differ in length so that the progress line identifies them: 4
        // here at the drive's root, 6 in d/sub, 8 in work.
        dir.write("d/prog2.txt", "two!");
        dir.write("d/sub/prog2.txt", "inside");
        dir.write("d/a.txt", "drive");
        // A plain prefix comparison would take "dd" to lie inside "d". From here d:a.txt must mean
        // d/a.txt, 5 bytes long, and d:out must land in d itself.
        dir.mkdir("dd");
        dir.write("c/TOOLS/job.par", "=c:\\out\\job d:\\src\\prog1\r\nd:prog2.txt\r\n");
        dir.mkdir("c/out");
        dir.write("work/prog2.txt", "at work!");
        dir.write("work/a.x", "abc");
        // Taken before the job runs, so that the files laid out here can be told from those it
        // makes.
        const std::set<std::string> before = dir.files();
        e2e::Run r = job(row.args);
        // Binds to a copy of the pair, so replacing the "@" below leaves the table untouched. An
        // empty value passes through as it is, which the "empty is unset" row relies on.
        for (auto [name, value] : row.env) {
            if (!value.empty() && value[0] == '@') value = dir.file(value.substr(1));
            r.env.emplace_back(name, value);
        }
        r.workdir = row.workdir;

        e2e::Result res = e2e::run(dir, r);

        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + row.out, res.out));
        EXPECT_EQ(res.exit_code, row.exit_code);
        std::set<std::string> made = dir.files();
        // `erase` returns 0 for a file that has gone, so a lost input is reported by name; what is
        // left in the set is the job's own work.
        for (const std::string& f : before) EXPECT_EQ(made.erase(f), 1u) << f;
        EXPECT_EQ(made, row.made);
    }
}

}  // namespace
