// q57 extract end to end on what an archiver's user counts on: stamps and modes, DIR made,
// a destination of 200,000 entries in one run, one sync of the file system, and a signal at
// any call leaving no temporary file and no half-written target.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/short_writes.h"
#include "e2e/trace.h"
#include "q57_run.h"

namespace {

using compose::Bytes;
using q57test::contains;
using q57test::names_in;
using q57test::q57;
using q57test::text_of;

constexpr std::time_t Stamp1992 = 718641300;  // 1992-10-09 14:35 UTC, the encoder's default stamp

struct stat status_of(const e2e::TempDir& dir, const std::string& name)
{
    struct stat st {};
    if (::lstat(dir.file(name).c_str(), &st) != 0) ADD_FAILURE() << name << " is missing";
    return st;
}

mode_t current_umask()
{
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

const char* strsignal_name(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "SIGHUP";
    }
}

// ---- stamps and modes --------------------------------------------------------------------

// Each file takes its entry's source stamp in local time (TZ), unless the stamp is no date;
// a file that replaces another takes the old file's permission bits (never its setuid,
// setgid or sticky bits), a new one the default. The access time is left to the host.
TEST(q57Extract, FilesTakeTheSourceStampAndTheModeOfTheFileTheyReplace)
{
    DIROZEVI_NEEDS(posix);
    struct Row {
        const char* name;
        int old_mode;  // -1: no old file
        const char* tz;
        std::uint16_t date;
        std::uint16_t time;
        std::time_t mtime;  // 0: not stamped, the time of the extraction
        mode_t mode;
    };
    const mode_t fresh = 0666 & ~current_umask();
    const Row rows[] = {
        {"new", -1, "UTC", 0xB949, 0x03A3, Stamp1992, fresh},
        {"summer", -1, "CET-1CEST,M3.5.0,M10.5.0/3", 0xB8E1, 0x0300, 709984800, fresh},  // 1992-07-01 12:00 +2
        {"winter", -1, "CET-1CEST,M3.5.0,M10.5.0/3", 0xB99F, 0x0000, 725756400, fresh},  // 1992-12-31 00:00 +1
        {"nodate", -1, "UTC", 0xA000, 0x0000, 0, fresh},
        {"private", 0600, "UTC", 0xB949, 0x03A3, Stamp1992, 0600},
        {"readonly", 0444, "UTC", 0xB949, 0x03A3, Stamp1992, 0444},
        {"script", 0755, "UTC", 0xB949, 0x03A3, Stamp1992, 0755},
        {"setuid", 04755, "UTC", 0xB949, 0x03A3, Stamp1992, 0755},
        {"sticky", 03775, "UTC", 0xB949, 0x03A3, Stamp1992, 0775},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        e2e::TempDir dir;
        compose::Source s{row.name, compose::pattern(100)};
        s.source_date = row.date;
        s.source_time = row.time;
        dir.write("d.Q57", text_of(compose::destination_of({s}).bytes));
        dir.mkdir("x");
        if (row.old_mode >= 0) {
            dir.write(std::string("x/") + row.name, "the old file");
            dir.chmod(std::string("x/") + row.name, static_cast<mode_t>(row.old_mode));
        }
        const std::time_t before = std::time(nullptr);
        e2e::Run run;
        run.program = Q57_BINARY;
        run.args = {"extract", "--force", "d.Q57", "x"};
        run.env = {{"TZ", row.tz}};
        e2e::Result r = e2e::run(dir, run);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        struct stat st = status_of(dir, std::string("x/") + row.name);  // before a read touches the access time
        EXPECT_EQ(dir.read(std::string("x/") + row.name), text_of(compose::pattern(100)));
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        if (row.mtime != 0) EXPECT_EQ(st.st_mtime, row.mtime);
        else EXPECT_GE(st.st_mtime, before);
        EXPECT_GE(st.st_atime, before);
        EXPECT_EQ(names_in(dir, "x"), std::vector<std::string>{row.name});
    }
}

// A read-only or private file is still kept without --force.
TEST(q57Extract, WithoutForceAReadOnlyOrPrivateFileIsKept)
{
    DIROZEVI_NEEDS(posix);
    for (mode_t mode : {mode_t{0444}, mode_t{0600}}) {
        SCOPED_TRACE(mode);
        e2e::TempDir dir;
        dir.write("d.Q57", text_of(compose::destination_of({{"kept", compose::pattern(10)}}).bytes));
        dir.write("kept", "old");
        dir.chmod("kept", mode);
        e2e::Result r = q57(dir, {"extract", "d.Q57"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "q57: ./kept: already exists; --force replaces it\n");
        EXPECT_EQ(dir.read("kept"), "old");
        EXPECT_EQ(status_of(dir, "kept").st_mode & 07777, mode);
    }
}

// ---- DIR ---------------------------------------------------------------------------------

TEST(q57Extract, AMissingDirectoryIsMadeOneLevelDeep)
{
    DIROZEVI_NEEDS(posix);
    struct Row {
        const char* dir;
        int exit_code;
        const char* err;  // "" when all is well
    };
    const Row rows[] = {
        {"new", 0, ""},
        {"new/", 0, ""},
        {"missing/new", 2, "q57: missing/new: cannot make directory: No such file or directory\n"},
        {"file", 2, "q57: file: cannot open directory: Not a directory\n"},
        {"dangling", 2, "q57: dangling: cannot open directory: No such file or directory\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dir);
        e2e::TempDir dir;
        dir.write("d.Q57", text_of(compose::destination_of({{"a", compose::pattern(4)}}).bytes));
        dir.write("file", "x");
        dir.symlink("nowhere", "dangling");
        e2e::Result r = q57(dir, {"extract", "d.Q57", row.dir});
        EXPECT_EQ(r.exit_code, row.exit_code);
        EXPECT_EQ(r.err, row.err);
        if (row.exit_code == 0) {
            EXPECT_EQ(dir.read("new/a"), text_of(compose::pattern(4)));
            EXPECT_EQ(status_of(dir, "new").st_mode & 07777, 0777 & ~current_umask());
        }
        EXPECT_EQ(dir.files().size(), row.exit_code == 0 ? 4u : 3u);
        EXPECT_FALSE(dir.exists("nowhere"));
        EXPECT_FALSE(dir.exists("missing"));
    }
}

// ---- many entries ------------------------------------------------------------------------

// 200,000 entries in one run, the last one named as the first: every name is checked
// against all written before (a run once took minutes for this), and the repeated one is
// refused. No time limit of the harness: the test's own CTest limit stops a run that never
// ends, and a slow build (sanitizers, a busy machine) is no failure.
TEST(q57Extract, TwoHundredThousandEntriesInOneRun)
{
    DIROZEVI_NEEDS(bulk);
    constexpr std::size_t Count = 200000;
    std::vector<compose::Source> sources;
    sources.reserve(Count + 1);
    for (std::size_t i = 0; i < Count; ++i) {
        std::string name = "e";
        name += std::to_string(i);  // by append: GCC 12 at -O3 sees an overlap in "e" + ...
        Bytes data(2);
        data[0] = static_cast<unsigned char>('a' + i % 26);
        data[1] = static_cast<unsigned char>('A' + i / 26 % 26);
        sources.push_back({name, data});
    }
    sources.push_back({"e0", {'z', 'z'}});
    e2e::TempDir dir;
    dir.write("d.Q57", text_of(compose::destination_of(sources).bytes));
    e2e::Run run;
    run.program = Q57_BINARY;
    run.args = {"extract", "d.Q57", "x"};
    run.timeout_seconds = 0;
    e2e::Result r = e2e::run(dir, run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "q57: d.Q57: entry 200001 \"e0\": refused: an earlier entry has the same name\n");
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("x"))) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, Count);
    for (std::size_t i : {std::size_t{0}, std::size_t{12345}, Count - 1})
        EXPECT_EQ(dir.read("x/" + sources[i].name), text_of(sources[i].data)) << i;
}

// ---- syncing -----------------------------------------------------------------------------

// The host calls that write to the disk and give names, in order: "sync <entry>" for a
// file's own sync, "name <entry>" for its name taken, "syncfs" for the file system's.
std::vector<std::string> disk_order(const e2e::TempDir& dir, const std::vector<std::string>& args,
                                    const std::vector<std::string>& names)
{
    e2e::Run run;
    run.program = Q57_BINARY;
    run.args = args;
    e2e::Tracing tracing;
    tracing.output = "trace";
    tracing.calls = {"openat", "write", "fsync", "fdatasync", "syncfs", "linkat", "renameat", "close", "exit_group"};
    e2e::Result r = e2e::run(dir, e2e::traced(run, tracing));
    if (!e2e::strace_works(r)) return {"strace cannot trace here: " + r.err};
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> order;
    std::map<int, std::string> holds;  // which descriptor holds which entry's data: the one its write went to
    for (const e2e::TracedCall& c : e2e::parse_trace(dir.read("trace"))) {
        if (c.name == "write" && c.fd() > 2) {
            for (const std::string& n : names)
                if (c.args.find("data of " + n + '"') != std::string::npos) holds[c.fd()] = n;
        } else if (c.name == "fsync" || c.name == "fdatasync") {
            order.push_back("sync " + holds[c.fd()]);
        } else if (c.name == "linkat" || c.name == "renameat") {
            for (const std::string& n : names)
                if (c.args.find('"' + n + '"') != std::string::npos) order.push_back("name " + n);
        } else if (c.name == "syncfs") {
            order.push_back("syncfs");
        }
    }
    return order;
}

void lay_out_data_of(const e2e::TempDir& dir, const std::vector<std::string>& names)
{
    std::vector<compose::Source> sources;
    for (const std::string& n : names) {
        std::string data = "data of " + n;
        sources.push_back({n, Bytes(data.begin(), data.end())});
    }
    dir.write("d.Q57", text_of(compose::destination_of(sources).bytes));
}

// No file is synced on its own: files that replace others wait under temporary names for
// one sync of the file system, and only then take the old files' names; new files take
// theirs at once, and one more sync at the end writes them and the new names.
TEST(q57Extract, ReplacingFilesTakeTheirNamesOnlyAfterOneSyncOfTheFileSystem)
{
    DIROZEVI_NEEDS(strace);
    e2e::TempDir dir;
    const std::vector<std::string> names = {"new1", "old", "new2"};
    lay_out_data_of(dir, names);
    dir.write("x/old", "the old file");
    std::vector<std::string> order = disk_order(dir, {"extract", "--force", "d.Q57", "x"}, names);
    if (order.size() == 1 && order[0].starts_with("strace")) GTEST_SKIP() << order[0];
    EXPECT_EQ(order, (std::vector<std::string>{"name new1", "name new2", "syncfs", "name old", "syncfs"}));
    EXPECT_TRUE(dir.read("x/old").starts_with("data of old"));
}

// A batch holds at most 1,024 files: 1,030 replacing ones take their names in two batches,
// each after a sync of its own.
TEST(q57Extract, ReplacingFilesGoInBatchesOfBoundedCount)
{
    DIROZEVI_NEEDS(strace);
    e2e::TempDir dir;
    std::vector<std::string> names;
    // The names by append: GCC 12 at -O3 takes "f" + std::to_string(n) for an overlapping copy.
    for (int i = 0; i < 1030; ++i) names.push_back(std::string("f").append(std::to_string(10000 + i)));
    lay_out_data_of(dir, names);
    dir.mkdir("x");
    for (const std::string& n : names) dir.write("x/" + n, "old");
    std::vector<std::string> order = disk_order(dir, {"extract", "--force", "d.Q57", "x"}, names);
    if (order.size() == 1 && order[0].starts_with("strace")) GTEST_SKIP() << order[0];
    std::vector<std::string> expected{"syncfs"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i == 1024) expected.push_back("syncfs");
        expected.push_back("name " + names[i]);
    }
    expected.push_back("syncfs");
    EXPECT_EQ(order, expected);
    EXPECT_EQ(dir.read("x/" + names.back()), "data of " + names.back());
}

// ---- signals -----------------------------------------------------------------------------

// An extraction of three entries, one larger than a read window, into x: new files, or
// with --force over old ones. Unnamed temporary files where the host makes them, or named
// ones when the first unnamed open is made to fail as on a file system without them.
struct SignalCase {
    const char* label;
    bool force;
    bool named;
};

const std::vector<compose::Source>& signal_sources()
{
    static const std::vector<compose::Source> sources = {
        {"alpha", compose::pattern(600, 1)}, {"big", compose::pattern(1500000, 2)}, {"gamma", compose::pattern(3, 3)}};
    return sources;
}

void lay_out_signal_case(const e2e::TempDir& dir, const SignalCase& c)
{
    dir.write("d.Q57", text_of(compose::destination_of(signal_sources()).bytes));
    dir.mkdir("x");
    if (c.force)
        for (const compose::Source& s : signal_sources()) dir.write("x/" + s.name, "the old " + s.name);
}

std::vector<std::string> extract_args(const SignalCase& c)
{
    std::vector<std::string> args{"extract"};
    if (c.force) args.push_back("--force");
    args.insert(args.end(), {"d.Q57", "x"});
    return args;
}

// q57 extracting the case's destination into x.
e2e::Run extract_run(const SignalCase& c)
{
    e2e::Run run;
    run.program = Q57_BINARY;
    run.args = extract_args(c);
    return run;
}

// The run of the case, traced to dir's "trace"; false (with the test skipped) where strace
// cannot trace. calls are the trace's.
bool traced_reference(const e2e::TempDir& dir, const SignalCase& c, const std::vector<std::string>& injections,
                      std::vector<e2e::TracedCall>& calls)
{
    std::filesystem::remove_all(dir.file("x"));
    lay_out_signal_case(dir, c);
    e2e::Run run = extract_run(c);
    e2e::Tracing tracing;
    tracing.output = "trace";
    tracing.injections = injections;
    e2e::Result good = e2e::run(dir, e2e::traced(run, tracing));
    if (!e2e::strace_works(good)) {
        [&] { GTEST_SKIP() << "strace cannot trace here: " << good.err; }();
        return false;
    }
    EXPECT_EQ(good.exit_code, 0) << c.label << ": " << good.err;
    calls = e2e::parse_trace(dir.read("trace"));
    return good.exit_code == 0;
}

// The first open of an unnamed file, which the named case makes fail.
std::string unnamed_open(const std::vector<e2e::TracedCall>& calls)
{
    for (const e2e::TracedCall& c : calls)
        if (c.name == "openat" && c.args.find("O_TMPFILE") != std::string::npos)
            return "openat:error=EOPNOTSUPP:when=" + std::to_string(c.nth);
    return {};
}

// What was wrong with x after a run ended by a signal, or nothing: only the names of the
// entries (and nothing of a temporary file), each holding the old bytes or the whole new data.
std::string judge_after_signal(const e2e::TempDir& dir, const SignalCase& c)
{
    std::vector<std::string> allowed;
    for (const compose::Source& s : signal_sources()) allowed.push_back(s.name);
    for (const std::string& name : names_in(dir, "x"))
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return "x/" + name + " was left";
    for (const compose::Source& s : signal_sources()) {
        const std::string path = "x/" + s.name;
        if (!dir.exists(path)) {
            if (c.force) return path + " is gone";
            continue;
        }
        std::string got = dir.read(path);
        Bytes whole = s.data;
        if (whole.size() % 2 != 0) whole.push_back(0);
        if (got != text_of(whole) && !(c.force && got == "the old " + s.name)) return path + " is half-written";
    }
    return {};
}

// The signal injected at every call the program makes after its start-up, one run each: the
// run ends by that signal, and x holds no temporary file and no half-written target.
// SIGKILL too where the files have no name until they are complete.
TEST(q57Extract, ASignalAtAnyCallLeavesNoTemporaryFileAndNoHalfWrittenTarget)
{
    DIROZEVI_NEEDS(posix, strace);
    const SignalCase cases[] = {
        {"new", false, false}, {"--force", true, false}, {"new, named", false, true}, {"--force, named", true, true}};
    std::mutex lock;
    std::vector<std::string> failures;
    std::size_t runs = 0;
    for (const SignalCase& c : cases) {
        e2e::TempDir reference;
        std::vector<e2e::TracedCall> calls;
        if (!traced_reference(reference, c, {}, calls)) return;
        const std::string unnamed = unnamed_open(calls);
        ASSERT_FALSE(unnamed.empty()) << "no unnamed file was made: the host cannot, and the case is moot";
        // The calls to count are those of a run that names its files.
        if (c.named && !traced_reference(reference, c, {unnamed}, calls)) return;
        e2e::Run run = extract_run(c);

        struct Trial {
            std::string injection;
            int signal;
        };
        std::vector<Trial> trials;
        const int catchable[] = {SIGINT, SIGTERM, SIGHUP};
        auto start = std::find_if(calls.begin(), calls.end(), [](const e2e::TracedCall& t) {
            return t.name == "rt_sigaction" && t.args.starts_with("SIGXFSZ");
        });
        ASSERT_NE(start, calls.end());
        // A sanitized build's allocator maps and unmaps memory by rules of its own, not always
        // at the same call from one run to the next; a signal there stands between the same
        // two calls of the program's as one at a call of its own.
        auto runtime_memory = [](const std::string& name) {
            return e2e::sanitized() && (name == "mmap" || name == "munmap" || name == "mprotect" || name == "madvise" ||
                                        name == "mremap" || name == "brk");
        };
        for (auto it = start + 1; it != calls.end(); ++it) {
            // The named case fails one open already: one injection a call name. The call
            // after that open is reached with the same files in place.
            if (it->name == "exit_group" || (c.named && it->name == "openat") || runtime_memory(it->name)) continue;
            const std::string at = it->name + ":signal=";
            const std::string when = ":when=" + std::to_string(it->nth);
            int sig = catchable[trials.size() % 3];
            trials.push_back({at + strsignal_name(sig) + when, sig});
            if (!c.force && !c.named) trials.push_back({at + "SIGKILL" + when, SIGKILL});
        }
        runs += trials.size();
        std::atomic<std::size_t> next{0};
        auto worker = [&] {
            e2e::TempDir dir;
            for (std::size_t i = next++; i < trials.size(); i = next++) {
                std::filesystem::remove_all(dir.file("x"));
                lay_out_signal_case(dir, c);
                e2e::Tracing t;
                t.injections = {trials[i].injection};
                if (c.named) t.injections.push_back(unnamed);
                e2e::Result r = e2e::run(dir, e2e::traced(run, t));
                std::string wrong = r.signal != trials[i].signal
                                        ? "ended with exit " + std::to_string(r.exit_code) + ", signal " +
                                              std::to_string(r.signal) + ": " + r.err
                                        : judge_after_signal(dir, c);
                if (dir.read("d.Q57") != text_of(compose::destination_of(signal_sources()).bytes))
                    wrong = "the input was changed";
                if (wrong.empty()) continue;
                std::lock_guard guard(lock);
                failures.push_back(std::string(c.label) + ", " + trials[i].injection + ": " + wrong);
            }
        };
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < std::clamp(std::thread::hardware_concurrency(), 2u, 6u); ++w)
            pool.emplace_back(worker);
        for (std::thread& t : pool) t.join();
    }
    for (const std::string& f : failures) ADD_FAILURE() << f;
    EXPECT_GT(runs, 100u);
}

// Where the host makes no unnamed files, each is written under a temporary name of its
// own: a write that fails leaves no such name behind, and one whose removal fails after the
// new file took its name is told, with a code that is no success.
TEST(q57Extract, NamedTemporaryFilesAreNeverLeftBehindUntold)
{
    DIROZEVI_NEEDS(posix, strace);
    const SignalCase named{"new, named", false, true};
    struct Row {
        const char* what;
        const char* injection;
        const char* says;  // after "q57: x/alpha: "
        bool alpha_written;
    };
    const Row rows[] = {
        {"a write fails", "write:error=EIO:when=1", "cannot write: Input/output error", false},
        {"the disk is full", "write:error=ENOSPC:when=1", "cannot write: No space left on device", false},
        {"the temporary name stays", "unlinkat:error=EIO:when=1", "cannot remove the temporary name x/.q57-", true},
    };
    e2e::TempDir reference;
    std::vector<e2e::TracedCall> calls;
    if (!traced_reference(reference, named, {}, calls)) return;
    const std::string unnamed = unnamed_open(calls);
    ASSERT_FALSE(unnamed.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::TempDir dir;
        lay_out_signal_case(dir, named);
        e2e::Run run = extract_run(named);
        e2e::Tracing tracing;
        tracing.injections = {unnamed, row.injection};
        e2e::Result r = e2e::run(dir, e2e::traced(run, tracing));
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_TRUE(contains(r.err, std::string("q57: x/alpha: ") + row.says)) << r.err;
        std::vector<std::string> left = names_in(dir, "x");
        if (row.alpha_written) {
            ASSERT_EQ(left.size(), 2u);  // alpha and the temporary name the message gives
            EXPECT_TRUE(contains(r.err, left[0] + ": Input/output error\n")) << r.err;
            EXPECT_EQ(left[1], "alpha");
            EXPECT_EQ(dir.read("x/alpha"), text_of(signal_sources()[0].data));
        } else {
            EXPECT_EQ(left, std::vector<std::string>{});
        }
    }
}

// A DIR that q57 has made and that is swapped for a symbolic link before q57 opens it is
// refused, not followed: nothing is written where the link leads.
TEST(q57Extract, ADirectoryJustMadeIsNeverFollowedThroughALink)
{
    DIROZEVI_NEEDS(posix, strace);
    e2e::TempDir dir;
    dir.write("d.Q57", text_of(compose::destination_of(signal_sources()).bytes));
    dir.mkdir("elsewhere");
    e2e::Run run;
    run.program = Q57_BINARY;
    run.args = {"extract", "d.Q57", "x"};
    e2e::Tracing tracing;
    tracing.output = "trace";
    tracing.calls = {"mkdir", "mkdirat", "openat"};
    tracing.paths = {dir.file("x"), "x"};
    // Held as mkdir returns, before x is opened.
    tracing.injections = {"mkdir,mkdirat:signal=SIGSTOP:when=1"};
    e2e::Run held = e2e::traced(run, tracing);
    held.while_running = [&](pid_t strace_pid) {
        pid_t pid = e2e::wait_for_stop(strace_pid, dir.file("trace"));
        ASSERT_GT(pid, 0);
        std::filesystem::remove(dir.file("x"));
        ASSERT_EQ(::symlink("elsewhere", dir.file("x").c_str()), 0);
        ::kill(pid, SIGCONT);
    };
    e2e::Result r = e2e::run(dir, held);
    if (!e2e::strace_works(r)) GTEST_SKIP() << "strace cannot trace here: " << r.err;
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "q57: x: cannot open directory: ")) << r.err;
    EXPECT_EQ(names_in(dir, "elsewhere"), std::vector<std::string>{});
}

// A host that takes only part of each write: every file comes out as from an unbroken
// run, new or replacing an old one.
TEST(q57Extract, EveryWriteCutShortGivesTheFilesOfAnUnbrokenRun)
{
    DIROZEVI_NEEDS(preload);
    if (std::string why = e2e::short_writes_missing(); !why.empty()) GTEST_SKIP() << why;
    for (const SignalCase& c : {SignalCase{"new", false, false}, SignalCase{"--force", true, false}}) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        lay_out_signal_case(dir, c);
        e2e::Run run = extract_run(c);
        e2e::Result r = e2e::run(dir, e2e::with_short_writes(run, dir.file("cuts")));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(judge_after_signal(dir, c), "");
        for (const compose::Source& s : signal_sources()) EXPECT_NE(dir.read("x/" + s.name), "the old " + s.name);
        EXPECT_GT(dir.read("cuts").size(), 3u) << "the shim did not cut the writes";
    }
}

// Every temporary name taken while the job is held at its first look at a target: the
// message says so, and the old file stays.
TEST(q57Extract, SaysWhenNoTemporaryNameIsFree)
{
    DIROZEVI_NEEDS(posix, strace);
    // Unnamed files need a temporary name only to replace an old file; named ones always.
    const SignalCase cases[] = {{"--force", true, false}, {"new, named", false, true}};
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        std::vector<e2e::TracedCall> calls;
        if (!traced_reference(dir, c, {}, calls)) return;
        int look = 0;  // the status query of x/alpha
        for (const e2e::TracedCall& t : calls)
            if (t.name == "newfstatat" && t.args.find("\"alpha\"") != std::string::npos && look == 0) look = t.nth;
        ASSERT_GT(look, 0);

        std::filesystem::remove_all(dir.file("x"));
        std::filesystem::remove(dir.file("trace"));
        lay_out_signal_case(dir, c);
        e2e::Tracing tracing;
        tracing.output = "trace";
        tracing.injections = {"newfstatat:signal=SIGSTOP:when=" + std::to_string(look)};
        if (c.named) tracing.injections.push_back(unnamed_open(calls));
        e2e::Run plain = extract_run(c);
        e2e::Run run = e2e::traced(plain, tracing);
        run.while_running = [&](pid_t strace_pid) {
            pid_t pid = e2e::wait_for_stop(strace_pid, dir.file("trace"));
            ASSERT_GT(pid, 0);
            for (int n = 1; n <= 100; ++n)
                dir.write("x/.q57-" + std::to_string(pid) + "-" + std::to_string(n), "taken");
            ::kill(pid, SIGCONT);
        };
        e2e::Result r = e2e::run(dir, run);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(contains(r.err, "q57: x/alpha: no temporary name is free in the directory\n")) << r.err;
        EXPECT_FALSE(contains(r.err, "already exists")) << r.err;
        if (c.force) EXPECT_EQ(dir.read("x/alpha"), "the old alpha");
        else EXPECT_FALSE(dir.exists("x/alpha"));
    }
}

}  // namespace
