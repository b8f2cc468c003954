// Host calls that fail or are interrupted: a device that refuses a read or a write, a
// directory read that is interrupted or fails, a status query that fails after an open.
// Each ends as the failure's code calls for, or, where the call is retried, as without it.
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "e2e/faults.h"

namespace {

using compose::DescriptorBytes;
using compose::masked;
using e2e::Banner;
using e2e::crlf;
using e2e::EndOfJob;
using e2e::io_report;
using e2e::located;
using e2e::Result;
using e2e::runtime_report;
using e2e::TempDir;
using faults::entry_bytes;
using faults::exited_normally;
using faults::failing_once;
using faults::job_of;

// The job under strace, which makes the calls of one system call that `when` selects fail
// with the error given; only calls that name one of the paths count (a relative path names
// it from the job's directory).
e2e::Run failing(e2e::Run r, const std::string& call, const std::string& error, const std::string& when,
                 const std::vector<std::string>& paths)
{
    e2e::Tracing tracing;
    tracing.calls = {call};
    tracing.injections = {call + ":error=" + error + ":when=" + when};
    tracing.paths = paths;
    return e2e::traced(std::move(r), tracing);
}

TEST(FaultsDevice, FailingReadOrWriteStopsWithTheDeviceCode)
{
    DIROZEVI_NEEDS(fiu);
    if (std::string missing = faults::fiu_missing(); !missing.empty()) GTEST_SKIP() << missing;
    const std::string a = e2e::random_bytes(1001, 3);
    const std::string descriptor_of_a = [&] {
        TempDir dir;
        dir.write("a.QDX", a);
        dir.set_mtime("a.QDX", 1992, 10, 9, 14, 36, 0, "UTC");
        EXPECT_EQ(e2e::run(dir, job_of({"=out", "a"})).exit_code, 0);
        return masked(dir.read("out.Q57").substr(0, DescriptorBytes), {0});
    }();

    {
        SCOPED_TRACE("the first page read of a source: a guarded statement");
        TempDir dir;
        dir.write("a.QDX", a);
        dir.set_mtime("a.QDX", 1992, 10, 9, 14, 36, 0, "UTC");
        const Result res = e2e::run(dir, failing_once(job_of({"=out", "a"}), "posix/io/rw/read"));
        ASSERT_TRUE(exited_normally(res));
        EXPECT_TRUE(e2e::bytes_equal(
            crlf({Banner, ""}) + e2e::progress_line("a.QDX", a.size()) +
                runtime_report(161, "Error code 161", {"out.Q57", "a.QDX"}, "converter/entry_conversion.cpp"),
            located(res.out)));
        EXPECT_EQ(res.exit_code, 161);
        EXPECT_TRUE(e2e::bytes_equal(descriptor_of_a, masked(dir.read("out.Q57"), {0})));
    }
    {
        SCOPED_TRACE("the first descriptor word: through check_io");
        TempDir dir;
        dir.write("a.QDX", a);
        const Result res = e2e::run(dir, failing_once(job_of({"=out", "a"}), "posix/io/rw/write"));
        ASSERT_TRUE(exited_normally(res));
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + io_report(160, "", "out.Q57"), res.out));
        EXPECT_EQ(res.exit_code, 160);
        EXPECT_EQ(dir.read("out.Q57"), "");
    }
    {
        SCOPED_TRACE("a parameter file: ends as if at its end, and the job goes on");
        TempDir dir;
        dir.write("a.QDX", a);
        dir.set_mtime("a.QDX", 1992, 10, 9, 14, 36, 0, "UTC");
        dir.write("list", "missing-source =elsewhere\n");
        const Result res = e2e::run(dir, failing_once(job_of({"paramin-list", "=out", "a"}), "posix/io/rw/read"));
        ASSERT_TRUE(exited_normally(res));
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + e2e::progress_line("a.QDX", a.size()) + EndOfJob, res.out));
        EXPECT_EQ(res.exit_code, 0);
        EXPECT_EQ(dir.read("out.Q57").size(), entry_bytes(a.size()) + DescriptorBytes);
    }
}

// --- Directory reads and status queries ----------------------------------------------------

// Reading a directory for the case-blind lookup is retried when a call is interrupted, as
// every other host call is: whichever read is interrupted, and when every read is, the job
// comes out as without the interruption. Were an interrupted read taken as the end of the
// listing, a source would count as missing, and the job could even take the destination it
// had just made for a source.
TEST(FaultsDirectory, InterruptedDirectoryReadIsRetried)
{
    DIROZEVI_NEEDS(strace);
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        std::vector<std::string> directories;  // whose reads are interrupted
        std::string destination;
    };
    const Row rows[] = {
        {"sources found without case",
         {{"PROG.QDX", "abc"}, {"sub/DATA.BIN", "abc"}},
         {"=out", "prog", "sub\\data.bin"},
         {".", "sub"},
         "out.Q57"},
        {"parameter file found without case",
         {{"SUB/LIST.TXT", "b.x"}, {"b.x", "abc"}},
         {"=out", "paramin-sub\\list.txt"},
         {".", "SUB"},
         "out.Q57"},
        {"the job's own destination", {{"late", "abc"}}, {"=.\\late.qdx", "late"}, {"."}, "late.qdx"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        for (const auto& [name, content] : row.files) dir.write(name, content);
        const Result clean = e2e::run(dir, job_of(row.args));
        ASSERT_EQ(clean.exit_code, 0) << clean.out;
        const std::size_t size = dir.read(row.destination).size();

        for (const char* when : {"1", "2", "3", "4", "1+2"}) {
            SCOPED_TRACE(std::string("interrupted: ") + when);
            ::unlink(dir.file(row.destination).c_str());
            const Result res = e2e::run(dir, failing(job_of(row.args), "openat", "EINTR", when, row.directories));
            ASSERT_TRUE(exited_normally(res));
            EXPECT_TRUE(e2e::bytes_equal(clean.out, res.out));
            EXPECT_EQ(res.exit_code, 0);
            EXPECT_EQ(dir.read(row.destination).size(), size);
        }
    }
}

// A directory read that fails part of the way is not kept as if it were complete: the next
// lookup reads the directory again. An interrupted opening is retried at once.
TEST(FaultsDirectory, DirectoryReadThatFailsIsNotKept)
{
    DIROZEVI_NEEDS(fiu);
    if (std::string missing = faults::fiu_missing(); !missing.empty()) GTEST_SKIP() << missing;
    struct Row {
        const char* point;
        int error;
        bool destination_exists;
    };
    const Row rows[] = {
        // The failed read is the destination's, which does not exist; the source's reads again.
        {"posix/io/dir/readdir", EIO, false},
        // The interrupted opening of the directory is retried at once.
        {"posix/io/dir/opendir", EINTR, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.point);
        TempDir dir;
        dir.write("PROG.QDX", "abc");
        if (row.destination_exists) dir.write("out.Q57", "old");

        const Result res = e2e::run(dir, failing_once(job_of({"=out", "prog"}), row.point, row.error));

        ASSERT_TRUE(exited_normally(res));
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + e2e::progress_line("prog.QDX", 3) + EndOfJob, res.out));
        EXPECT_EQ(res.exit_code, 0);
    }
}

// The status query right after a file is opened takes its code from the host's error, like
// every other call; only the kinds of file that may not be opened give 5 by rule.
TEST(FaultsDirectory, FailedStatusQueryAfterAnOpenReportsTheHostError)
{
    DIROZEVI_NEEDS(strace);
    struct Row {
        const char* error;
        std::string report;
        int code;
    };
    const Row rows[] = {
        {"EIO", io_report(160, "", "out.Q57"), 160},
        {"ENOMEM", io_report(162, "", "out.Q57"), 162},
        {"EACCES", io_report(5, "File access denied", "out.Q57"), 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        TempDir dir;
        dir.write("a.x", "abc");
        // The destination does not exist yet, so its first status query by handle is the
        // one right after its creation.
        const Result res =
            e2e::run(dir, failing(job_of({"=out", "a.x"}), "newfstatat", row.error, "1", {dir.file("out.Q57")}));

        ASSERT_TRUE(exited_normally(res));
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + row.report, res.out));
        EXPECT_EQ(res.exit_code, row.code);
    }
}

// Every host error that the making of the destination can meet takes the old system's code
// from one table; the tests hold their own copy of it, row for row, to check it against.
TEST(FaultsOpen, EveryHostErrorTakesTheOldSystemsCode)
{
    DIROZEVI_NEEDS(strace);
    struct Row {
        const char* error;
        int code;
        const char* message;  // the old system's text for the code, when it has one
    };
    const Row rows[] = {
        {"ENOENT", 2, "File not found"},
        {"ENOTDIR", 3, "Path not found"},
        {"ENAMETOOLONG", 3, "Path not found"},
        {"ELOOP", 3, "Path not found"},
        {"EMFILE", 4, "Too many open files"},
        {"ENFILE", 4, "Too many open files"},
        {"EACCES", 5, "File access denied"},
        {"EPERM", 5, "File access denied"},
        {"EISDIR", 5, "File access denied"},
        {"ETXTBSY", 5, "File access denied"},
        {"EEXIST", 5, "File access denied"},
        {"EBADF", 6, "Invalid file handle"},
        {"EROFS", 150, ""},
        {"ENXIO", 152, ""},
        {"ENODEV", 152, ""},
        {"EPIPE", 160, ""},
        {"EIO", 160, ""},
        {"ENOMEM", 162, ""},
        {"EINVAL", 162, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        TempDir dir;
        dir.write("a.x", "abc");
        const Result res = e2e::run(dir, failing(job_of({"=out", "a.x"}), "openat", row.error, "1", {"out.Q57"}));
        if (!e2e::strace_works(res)) GTEST_SKIP() << "strace cannot trace here: " << res.err;

        ASSERT_TRUE(exited_normally(res));
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + io_report(row.code, row.message, "out.Q57"), res.out));
        EXPECT_EQ(res.exit_code, row.code);
        EXPECT_FALSE(dir.exists("out.Q57"));
    }
}

}  // namespace
