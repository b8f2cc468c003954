// The program under faults: a full disk at every byte, a destination or console that
// refuses writes, no free file handle, no heap left, failing reads and writes, and an
// operator break. Each must end in the stated message or report and exit status, with a
// destination that holds exactly what was written before the fault, and never in a
// crash, a hang or a death by signal.
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/compose_destination.h"
#include "e2e/console_texts.h"
#include "e2e/harness.h"

namespace {

using e2e::Banner;
using e2e::crlf;
using e2e::EndOfJob;
using e2e::io_report;
using e2e::located;
using e2e::runtime_report;

e2e::Run job_of(std::vector<std::string> args) { return e2e::job(std::move(args), 60); }
using e2e::Result;
using e2e::TempDir;

using compose::DescriptorBytes;
using compose::masked;

// Bytes one source takes in the destination: descriptor, pages made even, four zero bytes.
std::size_t entry_bytes(std::size_t size) { return DescriptorBytes + size + size % 2 + 4; }

// Reads a whole file into `into`, reusing its storage: a sweep of thousands of runs then
// leaves no trail of large blocks in the heap of the process that forks every run.
bool read_into(const std::string& path, std::string& into)
{
    into.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) into.resize(static_cast<std::size_t>(st.st_size));
    for (std::size_t done = 0; ok && done < into.size();) {
        ssize_t n = ::read(fd, into.data() + done, into.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

::testing::AssertionResult exited_normally(const Result& res)
{
    if (res.timed_out) return ::testing::AssertionFailure() << "timed out";
    if (res.signal != 0) return ::testing::AssertionFailure() << "killed by signal " << res.signal;
    return ::testing::AssertionSuccess();
}

struct Source {
    std::string name;  // as the program prints it
    std::size_t size;
};

void lay_out(const TempDir& dir, const std::vector<Source>& sources)
{
    std::uint32_t seed = 1;
    for (const Source& s : sources) {
        dir.write(s.name, e2e::random_bytes(s.size, seed++));
        // The same source stamp in every directory, whenever it was made.
        dir.set_mtime(s.name, 1992, 10, 9, 14, 36, 0, "UTC");
    }
}

// --- A full disk --------------------------------------------------------------------------

// The program moves an entry's pages in transfers of this many bytes; the sweep below
// puts the full disk around the ends of those transfers.
constexpr std::size_t TransferBytes = 1024 * 1024;

// Where a runtime error was raised ("called from SSSS:OOOO"), or empty.
std::string place_of(const std::string& out)
{
    static const std::regex place("called from ([0-9A-F]{4}:[0-9A-F]{4})\r\n");
    std::smatch m;
    return std::regex_search(out, m, place) ? m[1].str() : std::string();
}

// The destination may hold any number of bytes when the disk fills. For every such number
// the job must stop at the transfer that fell short, with that transfer's message, and
// leave exactly those bytes; sources are never touched. Sizes: an odd one of two pages
// (full page, padded last page), exactly one page, one byte over a page, and one of four
// transfers, whose padded last page and zero bytes do not fit beside its full pages.
// Every length is tried up to the large source's pages, then those within 600 bytes of
// each multiple of the transfer size in its pages (the ends of its last two transfers lie
// within 600 bytes of the third) and of the destination's end.
TEST(FaultsDiskFull, EveryDestinationLengthStopsAtTheTransferThatFellShort)
{
    const std::vector<Source> sources = {
        {"odd.QDX", 1001}, {"page.QDX", 512}, {"over.QDX", 513}, {"large.QDX", 3 * TransferBytes - 3}};
    const e2e::Run base = job_of({"=out", "odd", "page", "over", "large"});

    std::vector<std::size_t> starts;  // where each entry's descriptor begins
    std::size_t end_block = 0;
    for (const Source& s : sources) {
        starts.push_back(end_block);
        end_block += entry_bytes(s.size);
    }
    const std::size_t total = end_block + DescriptorBytes;

    constexpr std::size_t Near = 600;
    std::vector<std::size_t> rooms;
    auto around = [&](std::size_t at) {
        for (std::size_t room = at > Near ? at - Near : 0; room <= std::min(at + Near, total); ++room)
            rooms.push_back(room);
    };
    const std::size_t pages = starts[3] + DescriptorBytes;
    for (std::size_t room = 0; room < pages; ++room) rooms.push_back(room);
    for (std::size_t at = pages + TransferBytes; at < total; at += TransferBytes) around(at);
    around(total);
    std::sort(rooms.begin(), rooms.end());
    rooms.erase(std::unique(rooms.begin(), rooms.end()), rooms.end());

    TempDir reference;
    lay_out(reference, sources);
    const Result whole = e2e::run(reference, base);
    ASSERT_EQ(whole.exit_code, 0) << whole.out;
    const std::string full = masked(reference.read("out.Q57"), starts);
    ASSERT_EQ(full.size(), total);
    std::vector<std::string> originals;
    for (const Source& s : sources) originals.push_back(reference.read(s.name));
    std::string all_progress;
    for (const Source& s : sources) all_progress += e2e::progress_line(s.name, s.size);
    ASSERT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + all_progress + EndOfJob, whole.out));

    // What the console shows and the exit status when the disk holds `room` bytes; for a
    // descriptor that falls short, whether the first byte not taken is in its name field.
    auto expected = [&](std::size_t room, int& code, bool& in_name) {
        std::string out = crlf({Banner, ""});
        code = 101;
        if (room >= total) {
            code = 0;
            return out + all_progress + EndOfJob;
        }
        for (std::size_t k = 0; k < sources.size(); ++k) {
            if (room < starts[k] + DescriptorBytes) {
                std::size_t at = room - starts[k];
                in_name = at >= 10 && at < 22;
                return out + runtime_report(101, "Disk full", {"out.Q57", sources[k].name});
            }
            out += e2e::progress_line(sources[k].name, sources[k].size);
            if (room < starts[k] + entry_bytes(sources[k].size)) return out + crlf({"*** Disk full"});
        }
        return out + crlf({"*** Disk full."});
    };

    std::mutex lock;
    std::vector<std::string> failures;
    std::size_t failed = 0;
    // Where a descriptor that fell short was reported: one statement for its words, one for
    // its name field, as when each field was a transfer of its own.
    std::set<std::string> word_places, name_places;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        TempDir dir;
        lay_out(dir, sources);
        const std::string dest = dir.file("out.Q57");
        std::string got;
        for (std::size_t i = next++; i < rooms.size(); i = next++) {
            const std::size_t room = rooms[i];
            std::error_code ignored;
            std::filesystem::remove(dest, ignored);
            e2e::Run r = base;
            r.fsize = room;
            const Result res = e2e::run(dir, r);
            int code = 0;
            bool in_name = false;
            const std::string want = expected(room, code, in_name);
            std::string wrong;
            if (!exited_normally(res) || res.exit_code != code)
                wrong = "exit " + std::to_string(res.exit_code) + " signal " + std::to_string(res.signal) +
                        ", expected exit " + std::to_string(code);
            else if (located(res.out) != want) wrong = "console:\n" + res.out + "expected:\n" + want;
            else if (!read_into(dest, got)) wrong = "destination unreadable";
            else if (got = masked(std::move(got), starts);
                     got.size() != room || std::string_view(full).substr(0, room) != got)
                wrong = "destination of " + std::to_string(got.size()) + " bytes is not the first " +
                        std::to_string(room) + " bytes of the full one";
            std::lock_guard guard(lock);
            if (std::string place = place_of(res.out); !place.empty())
                (in_name ? name_places : word_places).insert(place);
            if (!wrong.empty() && ++failed <= 5) failures.push_back("room " + std::to_string(room) + ": " + wrong);
        }
        // Sources are opened for reading only: a change would still be there at the end.
        for (std::size_t k = 0; k < sources.size(); ++k)
            if (dir.read(sources[k].name) != originals[k]) {
                std::lock_guard guard(lock);
                ++failed;
                failures.push_back(sources[k].name + " was changed");
            }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();

    for (const std::string& f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(failed, 0u) << "of " << rooms.size() << " destination sizes";
    EXPECT_EQ(word_places.size(), 1u);
    EXPECT_EQ(name_places.size(), 1u);
    EXPECT_NE(word_places, name_places);
}

// A device that refuses every byte: the first descriptor word is a short transfer.
TEST(FaultsDiskFull, DestinationOnAFullDeviceGivesTheRuntimeReport)
{
    struct Row {
        const char* option;
        const char* name;  // as the report lists it
    };
    const Row rows[] = {
        {"=\\dev\\full.", "\\dev\\full."},  // the trailing dot keeps the default extension off
        {"=full.q57", "full.q57"},          // a link to the device in the working directory
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.option);
        TempDir dir;
        const std::string source = e2e::random_bytes(7, 7);
        dir.write("a.QDX", source);
        dir.symlink("/dev/full", "full.q57");

        const Result res = e2e::run(dir, job_of({row.option, "a"}));

        ASSERT_TRUE(exited_normally(res));
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + runtime_report(101, "Disk full", {row.name, "a.QDX"}),
                                     located(res.out)));
        EXPECT_EQ(res.exit_code, 101);
        EXPECT_EQ(dir.read("a.QDX"), source);
    }
}

// --- Standard output that fails ------------------------------------------------------------

// Off a terminal the console is written in blocks; a block the host refuses stops the job
// with that failure's code at the next guarded statement, the report being lost as well.
// A job whose whole output waits for the last flush has done its work, yet a console that
// lost it is no success either.
TEST(FaultsConsole, LostStandardOutputEndsWithItsCode)
{
    struct Mode {
        e2e::Run::Out out;
        const char* what;
        int code;
    };
    const Mode modes[] = {
        {e2e::Run::Out::DevFull, "a full device", 101},
        {e2e::Run::Out::Closed, "closed", 6},
        {e2e::Run::Out::BrokenPipe, "a pipe without reader", 160},
    };
    const std::vector<Source> sources = {{"odd.QDX", 1001}, {"page.QDX", 512}, {"over.QDX", 513}};
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    for (const Source& s : sources) {
        starts.push_back(at);
        at += entry_bytes(s.size);
    }

    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.what);
        TempDir dir;
        lay_out(dir, sources);
        const Result reference = e2e::run(dir, job_of({"=full", "odd", "page", "over"}));
        ASSERT_EQ(reference.exit_code, 0);
        const std::string full = masked(dir.read("full.Q57"), starts);

        {
            SCOPED_TRACE("a job whose output fits in one block");
            e2e::Run r = job_of({"=out"});
            r.out = mode.out;
            const Result res = e2e::run(dir, r);
            ASSERT_TRUE(exited_normally(res));
            EXPECT_EQ(res.exit_code, mode.code);
            EXPECT_EQ(dir.read("out.Q57"), std::string(DescriptorBytes, '\0'));
        }
        {
            SCOPED_TRACE("a job whose output fills blocks while it converts");
            e2e::Run r = job_of({"=long", "odd", "page", "over"});
            r.out = mode.out;
            const Result res = e2e::run(dir, r);
            ASSERT_TRUE(exited_normally(res));
            EXPECT_EQ(res.exit_code, mode.code);
            const std::string dest = masked(dir.read("long.Q57"), starts);
            EXPECT_LT(dest.size(), full.size()) << "the job went on after its console failed";
            EXPECT_TRUE(e2e::bytes_equal(full.substr(0, dest.size()), dest));
        }
        for (const Source& s : sources) EXPECT_EQ(dir.read(s.name).size(), s.size);
    }
}

// --- No free file handle ------------------------------------------------------------------

// With one handle left after standard input, output and error, the destination takes it
// and the source cannot be opened. A source named with its default extension is probed
// first; that probe fails the same way, so the name without extension is the one opened.
TEST(FaultsHandles, SourceThatFindsNoFreeHandleGivesTheIoReport)
{
    struct Row {
        const char* file;
        const char* entry;
        const char* name;  // as the report names it
    };
    const Row rows[] = {
        {"a.qdx", "a.qdx", "a.qdx"},
        {"prog1.QDX", "prog1", "prog1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        TempDir dir;
        dir.write(row.file, "abc");
        e2e::Run r = job_of({"=out", row.entry});
        r.nofile = 4;

        const Result res = e2e::run(dir, r);

        ASSERT_TRUE(exited_normally(res));
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + io_report(4, "Too many open files", row.name), res.out));
        EXPECT_EQ(res.exit_code, 4);
        EXPECT_EQ(dir.read("out.Q57"), "");
    }
}

// --- No heap left ---------------------------------------------------------------------------

// Every entry is a record on the heap. A parameter file of millions of entries exhausts a
// limited address space during the start-up: the report comes before the banner, with no
// file to list, and the parameter file is closed without a word.
TEST(FaultsHeap, ExhaustedHeapGivesTheRuntimeReport)
{
    if (e2e::sanitized()) GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
    TempDir dir;
    std::string many;
    for (int i = 0; i < 3'000'000; ++i) many += "x\n";
    dir.write("many.txt", many);
    e2e::Run r = job_of({"=out", "paramin-many.txt"});
    r.as = rlim_t{32} << 20;  // the entries need more than twice this

    const Result res = e2e::run(dir, r);

    ASSERT_TRUE(exited_normally(res));
    EXPECT_TRUE(e2e::bytes_equal(runtime_report(203, "Heap overflow", {}), located(res.out)));
    EXPECT_EQ(res.exit_code, 203);
    EXPECT_FALSE(dir.exists("out.Q57"));
}

// --- Device faults ----------------------------------------------------------------------------

constexpr const char* FiuRun = "/usr/lib/fiu/fiu_run_preload.so";
constexpr const char* FiuPosix = "/usr/lib/fiu/fiu_posix_preload.so";

// The sanitizer runtime of this build, when there is one: libfiu's preload library wraps
// malloc as well, and must come after the sanitizer's, which would otherwise start up on
// a wrapper with nothing behind it yet.
std::string sanitizer_runtime()
{
    std::string found;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("/libasan.so") == std::string_view::npos) return 0;
            *static_cast<std::string*>(data) = name;
            return 1;
        },
        &found);
    return found;
}

// Makes the first call of one POSIX function in the child fail with EIO, or the error
// given. Before main neither the loader nor a sanitizer runtime calls these through the C
// library, so the first call is the program's own.
e2e::Run failing_once(e2e::Run r, const std::string& point, int error = EIO)
{
    std::string preload = std::string(FiuRun) + " " + FiuPosix;
    if (e2e::sanitized()) preload = sanitizer_runtime() + " " + preload;
    r.env.push_back({"LD_PRELOAD", preload});
    r.env.push_back({"FIU_ENABLE", "enable name=" + point + ",failinfo=" + std::to_string(error) + ",onetime=1"});
    r.env.push_back({"FIU_CTRL_FIFO", ""});
    return r;
}

TEST(FaultsDevice, FailingReadOrWriteStopsWithTheDeviceCode)
{
    if (::access(FiuPosix, R_OK) != 0) GTEST_SKIP() << "libfiu's preload libraries are not installed";
    if (e2e::sanitized() && sanitizer_runtime().empty()) GTEST_SKIP() << "no shared sanitizer runtime to preload";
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
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + e2e::progress_line("a.QDX", a.size()) +
                                         runtime_report(161, "Error code 161", {"out.Q57", "a.QDX"}),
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

constexpr const char* Strace = "/usr/bin/strace";

// Runs the job under strace, which makes the calls of one system call that `when` selects
// fail with the error given; only calls that name one of the paths count (a relative path
// names it from the job's directory).
e2e::Run under_strace(e2e::Run r, const std::string& call, const std::string& error, const std::string& when,
                      const std::vector<std::string>& paths)
{
    std::vector<std::string> args = {
        "-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + call + ":error=" + error + ":when=" + when};
    for (const std::string& p : paths) args.insert(args.end(), {"-P", p});
    args.push_back("--");
    args.push_back(r.program);
    args.insert(args.end(), r.args.begin(), r.args.end());
    r.args = std::move(args);
    r.program = Strace;
    return r;
}

// Reading a directory for the case-blind lookup is retried when a call is interrupted, as
// every other host call is: whichever read is interrupted, and when every read is, the job
// comes out as without the interruption. An interrupted read used to count as "no such
// file", and could even let the job take the destination it had just made for a source.
TEST(FaultsDirectory, InterruptedDirectoryReadIsRetried)
{
    if (::access(Strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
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
            const Result res = e2e::run(dir, under_strace(job_of(row.args), "openat", "EINTR", when, row.directories));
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
    if (::access(FiuPosix, R_OK) != 0) GTEST_SKIP() << "libfiu's preload libraries are not installed";
    if (e2e::sanitized() && sanitizer_runtime().empty()) GTEST_SKIP() << "no shared sanitizer runtime to preload";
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
    if (::access(Strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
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
            e2e::run(dir, under_strace(job_of({"=out", "a.x"}), "newfstatat", row.error, "1", {dir.file("out.Q57")}));

        ASSERT_TRUE(exited_normally(res));
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + row.report, res.out));
        EXPECT_EQ(res.exit_code, row.code);
    }
}

// --- Operator break ---------------------------------------------------------------------------

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// --- One destination, one job ----------------------------------------------------------------

// A destination that another job holds is refused before it is emptied, whoever holds it.
// A device is nobody's destination to keep: it is written while another holds it.
TEST(FaultsSharedDestination, DestinationHeldByAnotherJobIsRefusedAndKept)
{
    TempDir dir;
    dir.write("a.QDX", "abc");
    dir.write("out.Q57", "another job's bytes");
    const int held = ::open(dir.file("out.Q57").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const Result res = e2e::run(dir, job_of({"=out", "a"}));
    ASSERT_TRUE(exited_normally(res));
    EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + io_report(5, "File access denied", "out.Q57"), res.out));
    EXPECT_EQ(res.exit_code, 5);
    EXPECT_EQ(dir.read("out.Q57"), "another job's bytes");
    ::close(held);

    // Held where the host can lock a device (Linux can); written all the same.
    const int device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(device, 0);
    ::flock(device, LOCK_EX | LOCK_NB);
    const Result to_device = e2e::run(dir, job_of({"=\\dev\\null.", "a"}));
    ::close(device);
    EXPECT_EQ(to_device.exit_code, 0) << to_device.out;
}

// Two jobs at once on one destination: the second, started while the first is stopped in
// the middle of its writing, is refused; the first then completes its own destination.
TEST(FaultsSharedDestination, SecondJobOnTheSameDestinationIsRefused)
{
    const std::size_t size = 30'000'000;
    TempDir dir;
    dir.write("big.QDX", std::string(size, 'b'));
    dir.write("small.QDX", "small");
    const Result reference = e2e::run(dir, job_of({"=whole", "big"}));
    ASSERT_EQ(reference.exit_code, 0);
    const std::string full = masked(dir.read("whole.Q57"), {0});

    const std::string dest = dir.file("out.Q57");
    Result second;
    std::size_t stopped_at = 0;
    e2e::Run first = job_of({"=out", "big"});
    first.while_running = [&](pid_t pid) {
        struct stat st {};
        if (!wait_until([&] { return ::stat(dest.c_str(), &st) == 0 && st.st_size > 0; }, std::chrono::seconds(30)))
            return;
        ::kill(pid, SIGSTOP);
        if (::stat(dest.c_str(), &st) == 0) stopped_at = static_cast<std::size_t>(st.st_size);
        second = e2e::run(dir, job_of({"=out", "small"}));
        ::kill(pid, SIGCONT);
    };
    const Result res = e2e::run(dir, first);

    ASSERT_GT(stopped_at, 0u) << "the destination never grew";
    ASSERT_LT(stopped_at, full.size()) << "the first job ended before it was stopped";
    ASSERT_TRUE(exited_normally(second));
    EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + io_report(5, "File access denied", "out.Q57"), second.out));
    EXPECT_EQ(second.exit_code, 5);
    ASSERT_TRUE(exited_normally(res));
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_TRUE(e2e::bytes_equal(full, masked(dir.read("out.Q57"), {0})));
}

// --- Operator break ---------------------------------------------------------------------------

// On a terminal each statement reaches the screen at its end; elsewhere the console text
// waits in its 128-byte block. A process killed outright, past its progress line, shows
// which: the terminal has every line so far, the pipe has nothing.
TEST(FaultsConsole, TerminalReceivesEachStatementAtItsEnd)
{
    const std::size_t size = 30'000'000;
    TempDir dir;
    dir.write("big.QDX", e2e::random_bytes(size, 12));
    for (bool tty : {true, false}) {
        SCOPED_TRACE(tty ? "terminal" : "pipe");
        e2e::Run r = job_of({"=cut", "big"});
        r.stdout_is_tty = tty;
        const std::string dest = dir.file("cut.Q57");
        ::unlink(dest.c_str());
        bool sent = false;
        r.while_running = [&](pid_t pid) {
            struct stat st {};
            // Past the descriptor and the first page: the progress line has been written.
            if (!wait_until([&] { return ::stat(dest.c_str(), &st) == 0 && st.st_size > 44 + 512; },
                            std::chrono::seconds(30)))
                return;
            sent = ::kill(pid, SIGKILL) == 0;
        };
        const Result res = e2e::run(dir, r);
        ASSERT_TRUE(sent) << "the destination never grew";
        EXPECT_EQ(res.signal, SIGKILL);
        EXPECT_EQ(res.out, tty ? crlf({Banner, ""}) + e2e::progress_line("big.QDX", size) : "");
    }
}

// A break ends the process as a stop with 255: no report, the bytes written so far kept.
// It comes once the first transfer of pages is written, in a job that names a large source
// several times, so that the copy is still going on.
TEST(FaultsBreak, BreakDuringAConversionStopsWith255)
{
    const std::size_t size = 30'000'000;  // well inside the 65,535 pages a descriptor holds
    constexpr int Times = 4;
    TempDir dir;
    dir.write("big.QDX", e2e::random_bytes(size, 11));
    const Result reference = e2e::run(dir, job_of({"=whole", "big", "big", "big", "big"}));
    ASSERT_EQ(reference.exit_code, 0);
    std::vector<std::size_t> starts;
    for (int k = 0; k < Times; ++k) starts.push_back(k * entry_bytes(size));
    const std::string full = masked(dir.read("whole.Q57"), starts);

    e2e::Run r = job_of({"=cut", "big", "big", "big", "big"});
    const std::string dest = dir.file("cut.Q57");
    bool sent = false;
    r.while_running = [&](pid_t pid) {
        struct stat st {};
        const auto written = static_cast<off_t>(DescriptorBytes + TransferBytes);
        if (!wait_until([&] { return ::stat(dest.c_str(), &st) == 0 && st.st_size >= written; },
                        std::chrono::seconds(30)))
            return;
        sent = ::kill(pid, SIGINT) == 0;
    };
    const Result res = e2e::run(dir, r);

    ASSERT_TRUE(sent) << "the destination never grew";
    ASSERT_TRUE(exited_normally(res));
    EXPECT_EQ(res.exit_code, 255);
    const std::string cut = masked(dir.read("cut.Q57"), starts);
    EXPECT_LT(cut.size(), full.size());
    EXPECT_TRUE(e2e::bytes_equal(full.substr(0, cut.size()), cut));
    // A progress line for each entry begun, the first at least; the break may come between
    // a descriptor and its line.
    std::string console = crlf({Banner, ""});
    std::vector<std::string> allowed;
    for (int k = 0; k < Times; ++k) allowed.push_back(console += e2e::progress_line("big.QDX", size));
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), res.out), allowed.end()) << res.out;
}

// Standard input as a parameter file may wait for ever; a break must still end it.
TEST(FaultsBreak, BreakWhileWaitingForStandardInputStopsWith255)
{
    TempDir dir;
    dir.mkfifo("feed");
    e2e::Run r = job_of({"-c", "exec \"$0\" paramin- <feed", DIROZEVI_BINARY});
    r.program = "/bin/sh";
    const std::string feed = dir.file("feed");
    bool sent = false;
    r.while_running = [&](pid_t pid) {
        // Opening the writing end waits for the shell to open the reading end.
        int writer = ::open(feed.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer < 0) return;
        // Until the program itself sits in read on descriptor 0.
        bool blocked = e2e::reading_standard_input(pid);
        if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sent = ::kill(pid, SIGINT) == 0;
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        ::close(writer);
    };
    r.timeout_seconds = 30;

    const Result res = e2e::run(dir, r);

    ASSERT_TRUE(sent);
    ASSERT_TRUE(exited_normally(res));
    EXPECT_EQ(res.exit_code, 255);
    EXPECT_EQ(res.out, "");
}

// --- Reads that fall short or fail in the middle of a copy ----------------------------------

struct HostCall {
    std::string name;  // read or write
    int fd;
    std::size_t count;
    std::string result;  // as strace shows it: "1000", "-1 EIO (Input/output error) (INJECTED)"
};

// The calls of one kind in the trace that `traced` wrote, in order.
std::vector<HostCall> calls_of(const std::string& trace, const std::string& name)
{
    static const std::regex call(R"(^(read|write)\((\d+), .*, (\d+)\) += (.*)$)");
    std::vector<HostCall> calls;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (std::smatch m; std::regex_match(line, m, call) && m[1] == name)
            calls.push_back({m[1], std::stoi(m[2]), std::stoul(m[3]), m[4]});
    return calls;
}

// A job under strace, which writes the program's reads and writes to the file "trace" and
// makes each injection ("read:error=EIO:when=K"). K counts the calls of that kind since the
// program started; strace keeps one injection per kind.
e2e::Run traced(const std::vector<std::string>& injections, const std::vector<std::string>& args)
{
    e2e::Run r = job_of({"-s", "0", "-o", "trace", "-e", "trace=read,write"});
    for (const std::string& injection : injections) {
        r.args.push_back("-e");
        r.args.push_back("inject=" + injection);
    }
    r.args.push_back("--");
    r.args.push_back(DIROZEVI_BINARY);
    r.args.insert(r.args.end(), args.begin(), args.end());
    r.program = Strace;
    return r;
}

// The index, counted from 1, of the first call whose count is that of a whole transfer.
std::size_t first_transfer(const std::vector<HostCall>& calls)
{
    auto at = std::find_if(calls.begin(), calls.end(), [](const HostCall& c) { return c.count == TransferBytes; });
    return at == calls.end() ? 0 : static_cast<std::size_t>(at - calls.begin()) + 1;
}

// A source that another process cuts while its pages are copied stops at the first page
// that came short, with that page's byte count, after every full page before it has been
// written; a read that fails there gives the runtime error instead, at the statement of a
// full page or of the last page. strace holds the program for a second once the first
// transfer is written, while the test cuts the source, and makes a later read fail.
TEST(FaultsShortRead, SourceCutOrFailingInTheMiddleOfItsCopy)
{
    if (::access(Strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    // A first transfer of 2048 full pages, then 9 full pages and a last page of 392 bytes.
    const std::size_t size = TransferBytes + 5000;
    const std::string content = e2e::random_bytes(size, 21);
    TempDir dir;
    auto lay_source = [&] {
        dir.write("big.QDX", content);
        dir.set_mtime("big.QDX", 1992, 10, 9, 14, 36, 0, "UTC");
    };
    lay_source();
    const Result whole = e2e::run(dir, traced({}, {"=out", "big"}));
    ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
    const std::string full = masked(dir.read("out.Q57"), {0});
    const std::string trace = dir.read("trace");
    const std::size_t first_read = first_transfer(calls_of(trace, "read"));
    const std::size_t first_write = first_transfer(calls_of(trace, "write"));
    ASSERT_TRUE(first_read != 0 && first_write != 0) << "no transfer of a whole buffer in the trace";
    const std::size_t second_read = first_read + 1;

    const std::string eio = runtime_report(161, "Error code 161", {"out.Q57", "big.QDX"});
    struct Row {
        const char* what;
        std::size_t cut;      // the source's length once cut; 0: not cut
        bool fails;           // the read after the second transfer's read fails, or without a cut that one
        std::string message;  // after the progress line
        int code;
        std::size_t pages;  // bytes of pages that reach the destination
    };
    const Row rows[] = {
        {"cut in a full page", TransferBytes + 1000, false, crlf({"*** Read failure (pagesize,bytes read)512  488"}),
         100, TransferBytes + 512},
        {"cut at the end of a full page", TransferBytes + 1536, false,
         crlf({"*** Read failure (pagesize,bytes read)512  0"}), 100, TransferBytes + 1536},
        {"cut in the last page", TransferBytes + 4700, false,
         crlf({"*** Read failure last page (last page length, bytes read) 392  92"}), 100, TransferBytes + 9 * 512},
        {"failing at the start of a transfer", 0, true, eio, 161, TransferBytes},
        {"failing in a full page", TransferBytes + 1000, true, eio, 161, TransferBytes + 512},
        {"failing in the last page", TransferBytes + 4700, true, eio, 161, TransferBytes + 9 * 512},
    };
    std::vector<std::string> places;  // of the rows that fail
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        lay_source();
        const std::string dest = dir.file("out.Q57");
        ::unlink(dest.c_str());
        std::vector<std::string> injections;
        const std::size_t failing = row.cut != 0 ? second_read + 1 : second_read;
        if (row.cut != 0) injections.push_back("write:delay_exit=1000000:when=" + std::to_string(first_write));
        if (row.fails) injections.push_back("read:error=EIO:when=" + std::to_string(failing));
        e2e::Run r = traced(injections, {"=out", "big"});
        bool cut = false;
        if (row.cut != 0)
            r.while_running = [&](pid_t) {
                struct stat st {};
                const auto written = static_cast<off_t>(DescriptorBytes + TransferBytes);
                if (wait_until([&] { return ::stat(dest.c_str(), &st) == 0 && st.st_size >= written; },
                               std::chrono::seconds(30)))
                    cut = ::truncate(dir.file("big.QDX").c_str(), static_cast<off_t>(row.cut)) == 0;
            };

        const Result res = e2e::run(dir, r);

        ASSERT_TRUE(cut || row.cut == 0) << "the first transfer never reached the destination";
        // The faults hit the calls meant: the write of the first transfer held, the read of
        // the second one cut, the failing read one of the source.
        const std::string got = dir.read("trace");
        const std::vector<HostCall> reads = calls_of(got, "read");
        const std::vector<HostCall> writes = calls_of(got, "write");
        ASSERT_TRUE(reads.size() >= failing && writes.size() >= first_write) << got;
        EXPECT_EQ(writes[first_write - 1].result, std::to_string(TransferBytes) + (row.cut != 0 ? " (DELAYED)" : ""));
        EXPECT_EQ(reads[second_read - 1].fd, reads[first_read - 1].fd);
        EXPECT_EQ(reads[second_read - 1].count, size - TransferBytes);
        if (row.cut != 0) {
            EXPECT_EQ(reads[second_read - 1].result, std::to_string(row.cut - TransferBytes));
        }
        if (row.fails) {
            EXPECT_EQ(reads[failing - 1].fd, reads[first_read - 1].fd);
            EXPECT_EQ(reads[failing - 1].result, "-1 EIO (Input/output error) (INJECTED)");
        }
        ASSERT_TRUE(exited_normally(res));
        EXPECT_TRUE(
            e2e::bytes_equal(crlf({Banner, ""}) + e2e::progress_line("big.QDX", size) + row.message, located(res.out)));
        EXPECT_EQ(res.exit_code, row.code);
        EXPECT_TRUE(e2e::bytes_equal(full.substr(0, DescriptorBytes + row.pages), masked(dir.read("out.Q57"), {0})));
        if (row.fails) places.push_back(place_of(res.out));
    }
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0], places[1]) << "the reads of full pages are one statement";
    EXPECT_NE(places[1], places[2]) << "the read of the last page is a statement of its own";
}

}  // namespace
