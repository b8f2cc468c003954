// Every host call failing in turn, made to fail two ways: by strace's fault injection at
// the system calls of the process, and by the failing side of the seam inside the program
// (platform/host/host_faults.h), which works on every host: under wine with Windows' errors,
// under qemu with errno, and on this host beside strace, which must then give the same
// results. A representative job is traced once; then, one run per call, that one call of
// the program fails: EIO on every file call, ENOSPC on every write, EACCES and EMFILE on
// every open, EINTR on every read, write and open (on Windows the errors of its table,
// below). Every run must end by itself, never by a signal, and leave every input as it
// was. The job must end with exit 0 and the destination of the run without faults
// (a failed stamp query may leave the 1980 stamp), or with the report and code that the
// failure calls for and a destination that is a prefix of that one; an interrupted call
// changes nothing at all. q57 extract --force, run the same way over existing files and one
// new name, must leave each old file either as it was or holding the complete new data,
// and the new name either free or holding its complete data.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/compose_destination.h"
#include "e2e/console_texts.h"
#include "e2e/harness.h"
#include "e2e/trace.h"

namespace {

using e2e::Result;
using e2e::TempDir;

constexpr const char* ConversionMoment = "718707900";  // 1992-10-10 09:05 UTC

// ---- traces ------------------------------------------------------------------------------

using Call = e2e::TracedCall;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The trace at path; q57's temporary files carry its process number, which is masked.
std::vector<Call> read_trace(const std::string& path)
{
    static const std::regex temporary(R"(\.q57-\d+-)");
    std::vector<Call> calls = e2e::parse_trace(read_file(path));
    for (Call& c : calls) c.args = std::regex_replace(c.args, temporary, ".q57-N-");
    return calls;
}

// What a failing call may end in.
struct Failure {
    std::string error;         // strace's name for it, or the number the failing side takes
    std::set<int> codes = {};  // the codes the host's table gives it (see code_fits)
    bool disk_full = false;    // a short transfer: "Disk full"
    bool interrupted = false;  // the call is made again: nothing changes
};

// One call made to fail: by strace, or by the failing side of the seam, whose calls are
// named by kind ("write") and counted per kind; a call's args are then "console" for a
// write to standard output.
struct Trial {
    const Failure* failure;
    Call call;
    std::string reference;  // which run without faults the result is compared with
    bool seam = false;
};

const std::set<std::string> FileCalls = {
    "openat",     "open",      "read",     "pread64",   "write",  "pwrite64",   "writev", "close",      "fstat",
    "newfstatat", "statx",     "lstat",    "stat",      "lseek",  "getdents64", "fcntl",  "flock",      "ftruncate",
    "fsync",      "fdatasync", "renameat", "renameat2", "linkat", "unlinkat",   "ioctl",  "readlinkat", "faccessat",
    "faccessat2", "mkdirat",   "mkdir",    "syncfs",    "fchmod", "utimensat"};

struct FaultKind {
    Failure failure;
    std::set<std::string> calls;
};
const Failure Eio{"EIO", {160, 161}}, Enospc{"ENOSPC", {}, true}, Eacces{"EACCES", {5}}, Emfile{"EMFILE", {4}},
    Eintr{"EINTR", {}, false, true};
const FaultKind Faults[] = {
    {Eio, FileCalls},
    {Enospc, {"write", "pwrite64", "writev"}},
    {Eacces, {"openat", "open"}},
    {Emfile, {"openat", "open"}},
    {Eintr, {"read", "pread64", "getdents64", "write", "openat", "open"}},
};

// Every call that the program makes itself (from its first call marker on) of each kind.
std::vector<Trial> trials_of(const std::vector<Call>& trace, const std::string& marker)
{
    std::vector<Trial> out;
    auto first = std::find_if(trace.begin(), trace.end(),
                              [&](const Call& c) { return (c.name + "(" + c.args).starts_with(marker); });
    for (auto it = first; it != trace.end(); ++it)
        for (const FaultKind& f : Faults)
            if (f.calls.count(it->name) != 0) out.push_back({&f.failure, *it, ""});
    return out;
}

// ---- the failing side of the seam ----------------------------------------------------------

// The same faults through the seam's kinds of call, with this host's errno values; no kinds
// named is every call.
const FaultKind PosixSeamFaults[] = {
    {{std::to_string(EIO), {160, 161}}, {}},
    {{std::to_string(ENOSPC), {}, true}, {"write"}},
    {{std::to_string(EACCES), {5}}, {"open"}},
    {{std::to_string(EMFILE), {4}}, {"open"}},
    {{std::to_string(EINTR), {}, false, true}, {"read", "write", "open", "list"}},
};

// Windows' errors, by number, and the codes its table gives them. A full disk is a short
// transfer; a broken pipe is a fault only of a write (a read takes it for the end of the
// data). Besides, every call fails in turn with the next error of a rotation: each device
// error (19-31), the name errors, an invalid handle and an error outside the table. Only
// the fixed list must show each error's own code at least once: a rotation's error may
// fall only on lookups, which take any failure for "not found".
const FaultKind WindowsSeamFaults[] = {
    {{"112", {}, true}, {"write"}},    // ERROR_DISK_FULL
    {{"39", {}, true}, {"write"}},     // ERROR_HANDLE_DISK_FULL
    {{"109", {160}}, {"write"}},       // ERROR_BROKEN_PIPE
    {{"232", {160}}, {"write"}},       // ERROR_NO_DATA
    {{"33", {5}}, {"write", "read"}},  // ERROR_LOCK_VIOLATION
    {{"32", {5}}, {"open"}},           // ERROR_SHARING_VIOLATION
    {{"5", {5}}, {"open"}},            // ERROR_ACCESS_DENIED
    {{"4", {4}}, {"open"}},            // ERROR_TOO_MANY_OPEN_FILES
    {{"6", {6}}, {"write"}},           // ERROR_INVALID_HANDLE
    {{"19", {150}}, {"open"}},         // ERROR_WRITE_PROTECT
    {{"30", {161}}, {"read"}},         // ERROR_READ_FAULT
    {{"87", {162}}, {"write"}},        // ERROR_INVALID_PARAMETER, outside the table
};
const std::vector<Failure>& windows_rotation()
{
    static const std::vector<Failure> rotation = [] {
        std::vector<Failure> r;
        for (int e = 19; e <= 31; ++e)
            r.push_back({std::to_string(e), {150 + (e - 19)}});  // WRITE_PROTECT ... GEN_FAILURE
        // PATH_NOT_FOUND, INVALID_NAME, BAD_PATHNAME, DIRECTORY, FILENAME_EXCED_RANGE, INVALID_DRIVE
        for (int e : {3, 123, 161, 267, 206, 15}) r.push_back({std::to_string(e), {3}});
        r.push_back({"80", {5}});    // ERROR_FILE_EXISTS
        r.push_back({"6", {6}});     // ERROR_INVALID_HANDLE
        r.push_back({"87", {162}});  // ERROR_INVALID_PARAMETER, outside the table
        return r;
    }();
    return rotation;
}

// True when the programs with the failing side are the Windows build's, run under wine.
bool windows_programs() { return std::string_view(DIROZEVI_FAULT_BINARY).ends_with(".exe"); }

// The calls of a run in trace mode, each once, as its standard error lists them.
std::vector<Call> seam_calls(const std::string& err)
{
    std::vector<Call> calls;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string host, call, kind, detail;
        int nth = 0;
        if (!(words >> host >> call >> kind >> nth) || host != "host" || call != "call:") continue;
        words >> detail;
        Call c;
        c.name = kind;
        c.nth = nth;
        c.args = detail;
        calls.push_back(c);
    }
    return calls;
}

// Every call of the trace with each fault that fits its kind, and on Windows each call once
// more with the next error of the rotation.
std::vector<Trial> seam_trials_of(const std::vector<Call>& calls)
{
    std::vector<Trial> out;
    std::size_t turn = 0;
    for (const Call& c : calls) {
        if (windows_programs()) {
            for (const FaultKind& f : WindowsSeamFaults)
                if (f.calls.count(c.name) != 0) out.push_back({&f.failure, c, "", true});
            out.push_back({&windows_rotation()[turn++ % windows_rotation().size()], c, "", true});
        } else {
            for (const FaultKind& f : PosixSeamFaults)
                if (f.calls.empty() || f.calls.count(c.name) != 0) out.push_back({&f.failure, c, "", true});
        }
    }
    return out;
}

// The program run with one call failing through the seam, or in trace mode.
e2e::Run through_seam(const std::string& program, const std::vector<std::string>& args, const Trial* fault)
{
    e2e::Run r;
    r.program = program;
    r.args = args;
    r.timeout_seconds = 30;
    r.env = {{"SOURCE_DATE_EPOCH", ConversionMoment},
             {"DIROZEVI_HOST_FAULT", fault == nullptr ? std::string("trace")
                                                      : fault->call.name + ":" + std::to_string(fault->call.nth) + ":" +
                                                            fault->failure->error}};
    return r;
}

// Standard error without the failing side's own lines.
std::string own_error_output(const std::string& err)
{
    std::string out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("host fault: ") && !line.starts_with("host call: ")) out += line + "\n";
    return out;
}

// The program run under strace, traced as a whole or with one call failing.
e2e::Run under_strace(const std::string& program, const std::vector<std::string>& args, const std::string& trace,
                      const Trial* fault)
{
    e2e::Run r;
    r.program = program;
    r.args = args;
    r.env = {{"SOURCE_DATE_EPOCH", ConversionMoment}};
    r.timeout_seconds = 30;
    e2e::Tracing tracing;
    tracing.output = trace;
    tracing.follow_forks = true;
    if (fault != nullptr) {
        const std::string& name = fault->call.name;
        tracing.calls = {name};
        tracing.injections = {name + ":error=" + fault->failure->error + ":when=" + std::to_string(fault->call.nth)};
    }
    return e2e::traced(std::move(r), tracing);
}

// What tells one call from another: the descriptor, and the path or data that follows it.
// A buffer that the call fills is shown only when the call succeeds, so it does not count.
std::string call_key(const Call& c)
{
    std::size_t end = c.args.find(", ");
    if (end == std::string::npos || c.name == "read" || c.name == "pread64" || c.name == "getdents64")
        return c.args.substr(0, end);
    if (end + 2 < c.args.size() && c.args[end + 2] == '"') {
        for (end += 3; end < c.args.size() && c.args[end] != '"'; ++end)
            if (c.args[end] == '\\') ++end;
        ++end;
    }
    return c.args.substr(0, end);
}

// The run's own trace shows the fault where it was meant: at that call, with its arguments;
// the failing side says so on standard error.
std::string fault_missed(const Trial& t, const std::string& trace, const Result& res)
{
    if (t.seam) {
        const std::string said = "host fault: " + t.call.name + " " + std::to_string(t.call.nth) + " ";
        if (res.err.find(said) != std::string::npos) return {};
        return "the call was never reached (exit " + std::to_string(res.exit_code) + ", console:\n" + res.out +
               "standard error:\n" + res.err + ")";
    }
    for (const Call& c : read_trace(trace)) {
        if (!c.injected) continue;
        if (c.nth != t.call.nth || call_key(c) != call_key(t.call))
            return "the fault hit " + c.name + " #" + std::to_string(c.nth) + " (" + c.args + ")";
        return {};
    }
    return "the call was never reached";
}

std::string describe(const Trial& t)
{
    return t.failure->error + " on " + t.call.name + " #" + std::to_string(t.call.nth) + " (" +
           t.call.args.substr(0, 60) + ")";
}

// Judges one trial run in the directory given, its trace going to the path given: what was
// wrong, or nothing.
using Judge = std::function<std::string(const Trial&, const TempDir&, const std::string&)>;

// Runs every trial on a pool of threads.
void sweep(const std::vector<Trial>& trials, const Judge& judge)
{
    std::mutex lock;
    std::vector<std::string> failures;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        TempDir run_dir, trace_dir;
        const std::string trace = trace_dir.file("trace");
        for (std::size_t i = next++; i < trials.size(); i = next++) {
            std::string wrong = judge(trials[i], run_dir, trace);
            if (wrong.empty()) continue;
            std::lock_guard guard(lock);
            failures.push_back(describe(trials[i]) + ": " + wrong);
        }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    std::sort(failures.begin(), failures.end());
    for (const std::string& f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(failures.size(), 0u) << "of " << trials.size() << " runs";
}

std::vector<std::string> names_in(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        names.push_back(std::filesystem::relative(e.path(), dir.path()).string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- the job -----------------------------------------------------------------------------

// Case-mismatched names everywhere: the parameter file, a source directory, the sources.
struct Input {
    const char* name;
    std::string bytes;
};
const std::vector<Input>& job_inputs()
{
    static const std::vector<Input> inputs = {
        {"Src/PROG1.QDX", e2e::random_bytes(1235, 1)},
        {"Src/Prog2.Qdx", e2e::random_bytes(512, 2)},
        {"DATA/Text.Dat", e2e::random_bytes(87, 3)},
        {"Job.Par", "sourcepath-src\\\r\nprog1 VERSION-1-2\r\nPROG2\r\n\tsourcepath-data\\ text.dat\r\n"},
    };
    return inputs;
}
const std::vector<std::string> JobArgs = {"=out", "paramin-job.par"};
constexpr const char* JobMarker = "fcntl(0, F_GETFD";

void lay_out_job(const TempDir& dir, std::string_view parameters)
{
    for (const Input& in : job_inputs()) {
        dir.write(in.name, in.name == std::string_view("Job.Par") ? parameters : in.bytes);
        dir.set_mtime(in.name, 1992, 10, 9, 14, 36, 0, "UTC");
    }
}

struct Reference {
    std::string out;
    std::string dest;
    std::vector<std::size_t> descriptors;  // offsets in dest
};

// A destination that matches the reference up to its own length; a source stamp may read
// 1980 where its query failed.
bool stamp_prefix(const std::string& got, const Reference& ref)
{
    if (got.size() > ref.dest.size()) return false;
    std::string want = ref.dest.substr(0, got.size());
    for (std::size_t at : ref.descriptors) {
        const char unknown[4] = {'\xA0', 0, 0, 0};
        for (std::size_t i = 0; i < 4 && at + 34 + i < got.size(); ++i)
            if (got[at + 34 + i] == unknown[i]) want[at + 34 + i] = unknown[i];
    }
    return got == want;
}

// The codes a report may give for each injected error. A probe whose call fails answers
// "not there", so a source is then opened under its name without the default extension,
// which is missing: 2 follows from any failure but an interrupted or short write.
bool code_fits(int code, const Failure& f)
{
    if (f.disk_full) return code == 101;
    return !f.interrupted && (f.codes.count(code) != 0 || code == 2);
}

// The texts of the reports the sweep may see, stated here rather than taken from the
// program: an I/O report without a text of its own shows none, a runtime error then shows
// "Error code N".
const std::map<int, std::string> ReportTexts = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid file handle"},
    {101, "Disk full"},
    {103, "File not open"},
    {150, ""},
    {151, ""},
    {152, ""},
    {153, ""},
    {154, ""},
    {155, ""},
    {156, ""},
    {157, ""},
    {158, ""},
    {159, ""},
    {160, ""},
    {161, ""},
    {162, ""},
};

std::string report_text(int code)
{
    auto t = ReportTexts.find(code);
    return t != ReportTexts.end() ? t->second : "(a code the sweep does not expect)";
}

std::string runtime_text(int code)
{
    std::string t = report_text(code);
    return t.empty() ? "Error code " + std::to_string(code) : t;
}

// The files whose statements stop a job on a failed host call: the guards after its
// steps, and the descriptor's fields.
bool raised_by_a_guard(const std::string& segment)
{
    for (const char* file : {"converter/job_driver.cpp", "converter/entry_check.cpp", "converter/entry_conversion.cpp",
                             "support_unit/descriptor.cpp", "support_unit/runtime_report.cpp"})
        if (segment == e2e::segment_of(file)) return true;
    return false;
}

// What the console shows after the part that matches the reference: a report or message
// whose code is the exit status, or nothing when the console itself failed.
bool valid_tail(const std::string& tail, int code, const Failure& error, bool console_failed)
{
    static const std::regex io(
        R"(\r\n\*\*  File I/O Error (\d+)   [\s\S]*? File ([^\r]*)\r\n Program terminated\.\r\n)");
    static const std::regex runtime(
        "!  error  in vorlunit\\. \r\n\\*\\*\\* Runtime error \\( (\\d+)\\): ([^\r]*),  called from "
        "([0-9A-F]{4}):[0-9A-F]{4}\r\n(  File closed: [^\r]*\r\n)* Program terminated\\.\r\n");
    static const std::regex last_resort("Runtime error (\\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
    static const std::regex not_found("(\\*\\*\\* File does not exist: |!!  Paramin file )[^\r]*\r\n");
    std::smatch m;
    if (tail.empty() || std::regex_match(tail, m, last_resort)) return console_failed;
    if (std::regex_match(tail, m, io))
        return std::stoi(m[1]) == code && code_fits(code, error) &&
               tail == e2e::io_report(code, report_text(code), m[2]);
    if (std::regex_match(tail, m, runtime))
        return std::stoi(m[1]) == code && code_fits(code, error) && m[2] == runtime_text(code) &&
               raised_by_a_guard(m[3]);
    if (tail == "*** Disk full\r\n" || tail == "*** Disk full.\r\n") return code == 101 && error.disk_full;
    if (std::regex_match(tail, m, not_found)) {
        const bool paramin = tail.starts_with("!!");
        return code == 2 && (!paramin || tail.ends_with("  not found.\r\n"));
    }
    return false;
}

// A read that fails inside a parameter file ends that file there: the job then is the one
// whose parameter file holds only the bytes read before. Notes which reads those are.
void note_parameter_reads(std::vector<Trial>& trials, const std::vector<Call>& trace)
{
    std::map<long, std::size_t> delivered;  // open descriptor of the parameter file -> bytes read
    std::map<std::pair<std::string, int>, std::size_t> before;
    for (const Call& c : trace) {
        if (c.name == "openat" && c.args.find("\"Job.Par\"") != std::string::npos && c.result >= 0)
            delivered[c.result] = 0;
        if (c.name == "close") delivered.erase(std::stol(c.args));
        if (c.name == "read") {
            auto fd = delivered.find(std::stol(c.args));
            if (fd == delivered.end()) continue;
            before[{c.name, c.nth}] = fd->second;
            if (c.result > 0) fd->second += static_cast<std::size_t>(c.result);
        }
    }
    for (Trial& t : trials) {
        auto b = before.find({t.call.name, t.call.nth});
        if (b != before.end() && !t.failure->interrupted) t.reference = std::to_string(b->second);
    }
}

// The codes that the failing side's runs ended with, by the error injected.
struct CodesSeen {
    std::mutex lock;
    std::map<std::string, std::map<int, int>> codes;  // error -> exit status -> runs
    void note(const Trial& t, int code)
    {
        std::lock_guard guard(lock);
        ++codes[t.failure->error][code];
    }
    // What the runs found, for the log: each error's exit statuses and how often.
    void print()
    {
        for (const auto& [error, ends] : codes) {
            std::cout << "[ found    ] error " << error << ":";
            for (const auto& [code, runs] : ends) std::cout << " exit " << code << " x" << runs;
            std::cout << "\n";
        }
    }
    // Every error of the faults given that ends in a report ended at least once with the code
    // its table gives it, so that no row of the table hides behind another answer.
    void expect_each_code(const FaultKind* begin, const FaultKind* end)
    {
        for (const FaultKind* f = begin; f != end; ++f) {
            const Failure& failure = f->failure;
            if (failure.interrupted) continue;
            const std::set<int> want = failure.disk_full ? std::set<int>{101} : failure.codes;
            const std::map<int, int>& got = codes[failure.error];
            EXPECT_TRUE(std::any_of(want.begin(), want.end(), [&](int c) { return got.count(c) != 0; }))
                << "error " << failure.error << " never ended with its code; seen: " << ::testing::PrintToString(got);
        }
    }
};

// How a run ended by itself, or what was wrong with its end.
std::string ended_badly(const Trial& t, const std::string& trace, const Result& res)
{
    if (res.timed_out) return "timed out";
    if (res.signal != 0) return "killed by signal " + std::to_string(res.signal);
    return fault_missed(t, trace, res);
}

// The job with one call failing, in dir, under strace or through the failing side.
// A run of the trial in a directory that lay_out prepares. On a loaded machine wine now and
// then loses a start, and the program never runs: a run through a launcher that never
// reached its fault is made once more, and the log says so.
Result run_trial(const Trial& t, const TempDir& dir, const e2e::Run& how, const std::function<void()>& lay_out)
{
    lay_out();
    Result res = e2e::run(dir, how);
    if (!t.seam || e2e::launcher().empty() || fault_missed(t, "", res).empty()) return res;
    std::cout << "[ again    ] " << describe(t) << ": the fault was not reached (exit " << res.exit_code << ")\n";
    lay_out();
    return e2e::run(dir, how);
}

Result run_job(const Trial& t, const TempDir& dir, const std::string& trace)
{
    return run_trial(
        t, dir,
        t.seam ? through_seam(DIROZEVI_FAULT_BINARY, JobArgs, &t) : under_strace(DIROZEVI_BINARY, JobArgs, trace, &t),
        [&] {
            lay_out_job(dir, job_inputs().back().bytes);
            ::unlink(dir.file("out.Q57").c_str());
        });
}

// What was wrong with the end of a job that one failing call left in dir, judged against
// the run without faults.
std::string judge_job_end(const Trial& t, const TempDir& dir, const Result& res, const Reference& ref)
{
    for (const Input& in : job_inputs())
        if (dir.read(in.name) != in.bytes) return std::string(in.name) + " was changed";
    const std::string dest = dir.exists("out.Q57") ? dir.read("out.Q57") : std::string();
    std::vector<std::string> expected = {"DATA", "DATA/Text.Dat", "Job.Par", "Src", "Src/PROG1.QDX", "Src/Prog2.Qdx"};
    if (dir.exists("out.Q57")) expected.push_back("out.Q57");
    if (names_in(dir) != expected) return "files were added";

    const Failure& error = *t.failure;
    const std::string seen = "exit " + std::to_string(res.exit_code) + ", console:\n" + res.out;
    if (error.interrupted || res.exit_code == 0) {
        if (res.exit_code != 0 || res.out != ref.out) return seen;
        if (error.interrupted ? dest != ref.dest : dest.size() != ref.dest.size() || !stamp_prefix(dest, ref))
            return "exit 0 with another destination";
        return {};
    }
    if (!stamp_prefix(dest, ref)) return "the destination of " + std::to_string(dest.size()) + " bytes is no prefix";
    const bool console_failed =
        t.call.name == "write" && (t.seam ? t.call.args == "console" : t.call.args.starts_with("1,"));
    std::size_t common = 0;
    while (common < res.out.size() && common < ref.out.size() && res.out[common] == ref.out[common]) ++common;
    for (std::size_t p = common + 1; p-- > 0 && p + 3 > common;)
        if (valid_tail(res.out.substr(p), res.exit_code, error, console_failed)) return {};
    return seen;
}

std::string judge_job(const Trial& t, const TempDir& dir, const std::string& trace,
                      const std::map<std::string, Reference>& references, CodesSeen* seen = nullptr)
{
    const Result res = run_job(t, dir, trace);
    if (std::string bad = ended_badly(t, trace, res); !bad.empty()) return bad;
    if (seen != nullptr) seen->note(t, res.exit_code);
    // The failing side cannot tell which read was of the parameter file: any job that a cut
    // parameter file leaves will do.
    if (t.seam)
        for (const auto& [cut, ref] : references)
            if (!cut.empty() && judge_job_end(t, dir, res, ref).empty()) return {};
    return judge_job_end(t, dir, res, references.at(t.reference));
}

// The runs without faults to compare with: the whole job (cut ""), and the job of each cut
// parameter file that a failed read leaves, by the length it is cut to.
void job_references(const std::string& program, const std::set<std::string>& cuts,
                    std::map<std::string, Reference>& references)
{
    const std::string parameters = job_inputs().back().bytes;
    for (const std::string& cut : cuts) {
        TempDir dir;
        lay_out_job(dir, cut.empty() ? parameters : parameters.substr(0, std::stoul(cut)));
        e2e::Run r = e2e::job(JobArgs);
        r.program = program;
        r.env = {{"SOURCE_DATE_EPOCH", ConversionMoment}};
        const Result res = e2e::run(dir, r);
        ASSERT_EQ(res.exit_code, 0) << res.out;
        Reference ref{res.out, dir.read("out.Q57"), {}};
        ref.descriptors = compose::descriptor_offsets(ref.dest);
        references[cut] = ref;
    }
}

TEST(HostCallSweep, EveryFailingCallOfAJobEndsAsSpecified)
{
    DIROZEVI_NEEDS(host_calls, strace);
    TempDir reference_dir, trace_dir;
    const std::string parameters = job_inputs().back().bytes;
    lay_out_job(reference_dir, parameters);
    const Result good = e2e::run(reference_dir, under_strace(DIROZEVI_BINARY, JobArgs, trace_dir.file("t"), nullptr));
    if (!e2e::strace_works(good)) GTEST_SKIP() << "strace cannot trace here: " << good.err;
    ASSERT_EQ(good.exit_code, 0) << good.out << good.err;
    ASSERT_NE(good.out.find("Converting: "), std::string::npos) << good.out;

    const std::vector<Call> trace = read_trace(trace_dir.file("t"));
    std::vector<Trial> trials = trials_of(trace, JobMarker);
    ASSERT_GT(trials.size(), 100u) << "no program calls found after " << JobMarker;
    note_parameter_reads(trials, trace);

    std::map<std::string, Reference> references;
    std::set<std::string> cuts;
    for (const Trial& t : trials) cuts.insert(t.reference);
    ASSERT_NO_FATAL_FAILURE(job_references(DIROZEVI_BINARY, cuts, references));
    EXPECT_EQ(references.at("").out, good.out);

    sweep(trials, [&](const Trial& t, const TempDir& dir, const std::string& run_trace) {
        return judge_job(t, dir, run_trace, references);
    });
}

// ---- q57 extract --force -------------------------------------------------------------------

struct Extraction {
    std::string destination;                   // the file extracted from
    std::map<std::string, std::string> fresh;  // entry name -> its data
    std::string new_name;                      // the entry that finds no old file
};

void lay_out_extraction(const TempDir& dir, const Extraction& e)
{
    dir.write("d.Q57", e.destination);
    dir.mkdir("x");
    for (const auto& [name, data] : e.fresh) {
        ::unlink(dir.file("x/" + name).c_str());
        if (name != e.new_name) dir.write("x/" + name, "the old " + name);
    }
    // One old file has a second name outside x, which must keep the old bytes.
    ::unlink(dir.file("linked").c_str());
    const std::string& first = e.fresh.begin()->first;
    if (::link(dir.file("x/" + first).c_str(), dir.file("linked").c_str()) != 0)
        ADD_FAILURE() << "cannot make the second name: " << std::strerror(errno);
}

const std::vector<std::string> ExtractArgs = {"extract", "--force", "d.Q57", "x"};

std::string judge_extraction(const Trial& t, const TempDir& dir, const std::string& trace, const Extraction& e)
{
    const Result res = run_trial(
        t, dir,
        t.seam ? through_seam(Q57_FAULT_BINARY, ExtractArgs, &t) : under_strace(Q57_BINARY, ExtractArgs, trace, &t),
        [&] { lay_out_extraction(dir, e); });
    if (std::string bad = ended_badly(t, trace, res); !bad.empty()) return bad;
    if (dir.read("d.Q57") != e.destination) return "the input was changed";
    if (dir.read("linked") != "the old " + e.fresh.begin()->first) return "a hard link's other name was changed";
    std::vector<std::string> expected = {"d.Q57", "linked", "x"};
    for (const auto& [name, data] : e.fresh)
        if (name != e.new_name || dir.exists("x/" + name)) expected.push_back("x/" + name);
    std::sort(expected.begin(), expected.end());
    if (names_in(dir) != expected) return "files were left or lost in x";
    bool all_new = true;
    for (const auto& [name, data] : e.fresh) {
        if (!dir.exists("x/" + name)) {
            all_new = false;
            continue;
        }
        const std::string got = dir.read("x/" + name);
        if (got != data && got != "the old " + name) return "x/" + name + " is neither the old nor the new file";
        all_new = all_new && got == data;
    }
    const std::string err = own_error_output(res.err);
    const std::string seen = "exit " + std::to_string(res.exit_code) + ": " + err;
    if (t.failure->interrupted || res.exit_code == 0) return res.exit_code == 0 && all_new ? std::string() : seen;
    return res.exit_code == 2 && err.starts_with("q57: ") ? std::string() : seen;
}

// Where a crash could leave a name on a file whose bytes never reached the disk, in the
// trace of an extraction: a file that replaces another must be on the disk, through a sync
// of the whole file system after its last write, before it is renamed over the old name; no
// file is synced by itself, and one sync of the file system follows the last name given.
// Empty when the rule holds.
std::vector<std::string> sync_rule_breaks(const std::vector<Call>& trace)
{
    static const std::regex temporary(R"re("(\.q57-N-\d+)")re");
    static const std::regex final_name(R"re(, "([^"]+)"(, [A-Z_0-9]+)?$)re");
    std::map<int, bool> synced;                  // a descriptor written to -> synced since
    std::map<std::string, int> temporary_files;  // temporary name -> its descriptor
    std::vector<std::string> breaks;
    bool named_since_syncfs = false;
    int syncfs = 0;
    std::smatch m;
    auto fd_of = [](const Call& c) { return std::atoi(c.args.c_str()); };
    for (const Call& c : trace) {
        const bool with_temporary = std::regex_search(c.args, m, temporary);
        if (c.name == "openat" && c.result > 2 &&
            (c.args.find("O_TMPFILE") != std::string::npos ||
             (with_temporary && c.args.find("O_CREAT") != std::string::npos))) {
            synced[static_cast<int>(c.result)] = false;
            if (with_temporary) temporary_files[m[1]] = static_cast<int>(c.result);
        } else if (c.name == "write" && synced.count(fd_of(c)) != 0) {
            synced[fd_of(c)] = false;
        } else if (c.name == "fsync" || c.name == "fdatasync") {
            breaks.push_back("a file synced by itself: " + c.name + "(" + c.args + ")");
        } else if (c.name == "linkat" && with_temporary && c.args.find("AT_EMPTY_PATH") != std::string::npos) {
            temporary_files[m[1]] = fd_of(c);  // an unnamed file, named for now to replace the old one
        } else if (c.name == "renameat" || c.name == "renameat2") {
            auto from = with_temporary ? temporary_files.find(m[1]) : temporary_files.end();
            if (from == temporary_files.end() || !synced[from->second])
                breaks.push_back("renamed unsynced: " + c.name + "(" + c.args + ")");
            named_since_syncfs = true;
        } else if (c.name == "linkat" && std::regex_search(c.args, m, final_name) && !m[1].str().starts_with(".q57-")) {
            named_since_syncfs = true;
        } else if (c.name == "syncfs" && c.result == 0) {
            for (auto& [fd, done] : synced) done = true;
            ++syncfs;
            named_since_syncfs = false;
        }
    }
    if (named_since_syncfs) breaks.push_back("names given after the last syncfs");
    if (syncfs != 2)
        breaks.push_back(std::to_string(syncfs) + " syncfs calls instead of one for the batch, one at the end");
    return breaks;
}

// The job's destination, to extract from; its entries carry the names as the job held them.
void make_extraction(Extraction& e)
{
    TempDir dir;
    lay_out_job(dir, job_inputs().back().bytes);
    ASSERT_EQ(e2e::run(dir, e2e::job(JobArgs)).exit_code, 0);
    e.destination = dir.read("out.Q57");
    const char* names[] = {"prog1QDX", "prog2QDX", "textdat"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const std::string& bytes = job_inputs()[i].bytes;
        e.fresh[names[i]] = bytes + std::string(bytes.size() % 2, '\0');
    }
    e.new_name = names[std::size(names) - 1];
}

TEST(HostCallSweep, EveryFailingCallOfAnExtractionKeepsEachFileOldOrNew)
{
    DIROZEVI_NEEDS(host_calls, strace);
    Extraction e;
    ASSERT_NO_FATAL_FAILURE(make_extraction(e));
    TempDir reference_dir, trace_dir;
    lay_out_extraction(reference_dir, e);
    const Result good = e2e::run(reference_dir, under_strace(Q57_BINARY, ExtractArgs, trace_dir.file("t"), nullptr));
    if (!e2e::strace_works(good)) GTEST_SKIP() << "strace cannot trace here: " << good.err;
    ASSERT_EQ(good.exit_code, 0) << good.err;
    for (const auto& [name, data] : e.fresh) ASSERT_EQ(reference_dir.read("x/" + name), data) << name;

    const std::vector<Call> trace = read_trace(trace_dir.file("t"));
    EXPECT_EQ(sync_rule_breaks(trace), std::vector<std::string>{})
        << "a file could take its name before its bytes were on disk";
    const std::vector<Trial> trials = trials_of(trace, "rt_sigaction(SIGXFSZ");
    ASSERT_GT(trials.size(), 50u);
    sweep(trials, [&](const Trial& t, const TempDir& dir, const std::string& run_trace) {
        return judge_extraction(t, dir, run_trace, e);
    });
}

// ---- through the failing side of the seam ----------------------------------------------------

bool have_fault_programs() { return std::string_view(DIROZEVI_FAULT_BINARY).size() > 0; }

const FaultKind* seam_faults_begin()
{
    return windows_programs() ? std::begin(WindowsSeamFaults) : std::begin(PosixSeamFaults);
}
const FaultKind* seam_faults_end()
{
    return windows_programs() ? std::end(WindowsSeamFaults) : std::end(PosixSeamFaults);
}

// The calls a run of program makes through the seam, in trace mode, in a directory laid out
// by lay_out.
std::vector<Call> traced_seam_calls(const std::string& program, const std::vector<std::string>& args,
                                    const std::function<void(const TempDir&)>& lay_out)
{
    TempDir dir;
    lay_out(dir);
    const Result res = e2e::run(dir, through_seam(program, args, nullptr));
    EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
    return seam_calls(res.err);
}

TEST(HostSeamSweep, EveryFailingCallOfAJobEndsAsSpecified)
{
    DIROZEVI_NEEDS(host_faults);
    if (!have_fault_programs())
        GTEST_SKIP() << "the programs are built without the failing side (DIROZEVI_HOST_FAULTS)";
    const std::vector<Call> calls = traced_seam_calls(
        DIROZEVI_FAULT_BINARY, JobArgs, [](const TempDir& dir) { lay_out_job(dir, job_inputs().back().bytes); });
    const std::vector<Trial> trials = seam_trials_of(calls);
    ASSERT_GT(calls.size(), 30u) << "the failing side traced too few calls";
    std::map<std::string, Reference> references;
    ASSERT_NO_FATAL_FAILURE(job_references(DIROZEVI_FAULT_BINARY, {"", "0"}, references));
    CodesSeen seen;
    sweep(trials, [&](const Trial& t, const TempDir& dir, const std::string& run_trace) {
        return judge_job(t, dir, run_trace, references, &seen);
    });
    seen.expect_each_code(seam_faults_begin(), seam_faults_end());
    seen.print();
    std::cout << "[ swept    ] " << trials.size() << " runs over " << calls.size() << " calls of the job\n";
}

TEST(HostSeamSweep, EveryFailingCallOfAnExtractionKeepsEachFileOldOrNew)
{
    DIROZEVI_NEEDS(host_faults);
    if (!have_fault_programs())
        GTEST_SKIP() << "the programs are built without the failing side (DIROZEVI_HOST_FAULTS)";
    Extraction e;
    ASSERT_NO_FATAL_FAILURE(make_extraction(e));
    const std::vector<Call> calls =
        traced_seam_calls(Q57_FAULT_BINARY, ExtractArgs, [&](const TempDir& dir) { lay_out_extraction(dir, e); });
    const std::vector<Trial> trials = seam_trials_of(calls);
    ASSERT_GT(calls.size(), 20u) << "the failing side traced too few calls";
    sweep(trials, [&](const Trial& t, const TempDir& dir, const std::string& run_trace) {
        return judge_extraction(t, dir, run_trace, e);
    });
    std::cout << "[ swept    ] " << trials.size() << " runs over " << calls.size() << " calls of the extraction\n";
}

// ---- both ways side by side ------------------------------------------------------------------

// The system calls by which each kind of seam call reaches the host here.
const std::map<std::string, std::set<std::string>> SystemCallsOfKind = {
    {"open", {"openat", "open"}},
    {"read", {"read", "pread64"}},
    {"write", {"write"}},
    {"close", {"close"}},
    {"status", {"fstat", "newfstatat", "statx", "stat", "lstat"}},
    {"list", {"getdents64"}},
    {"lock", {"flock"}},
    {"truncate", {"ftruncate"}},
    {"sync", {"fsync", "fdatasync", "syncfs"}},
    {"settime", {"utimensat"}},
    {"setperms", {"fchmod"}},
    {"rename", {"renameat", "renameat2"}},
    {"link", {"linkat"}},
    {"remove", {"unlinkat"}},
    {"makedirectory", {"mkdir", "mkdirat"}},
};

// For each seam call of a run in trace mode under strace, the system call it made: the one
// right after the seam's note of it, counted as a run without the notes counts it. A call
// answered without the host (a directory entry from what the last read fetched) has none.
std::map<std::pair<std::string, int>, Call> system_calls_of(const std::vector<Call>& trace)
{
    static const std::regex note(R"re(^2, "host call: (\w+) (\d+))re");
    std::map<std::pair<std::string, int>, Call> out;
    std::map<std::string, int> counts;
    std::optional<std::pair<std::string, int>> pending;
    std::smatch m;
    for (const Call& c : trace) {
        if (c.name == "write" && std::regex_search(c.args, m, note)) {
            pending = {m[1], std::stoi(m[2])};
            continue;
        }
        Call counted = c;
        counted.nth = ++counts[c.name];
        if (pending && SystemCallsOfKind.at(pending->first).count(c.name) != 0) out[*pending] = counted;
        pending.reset();
    }
    return out;
}

// What a run left for the comparison: its end, its messages and every file.
std::string end_of(const Result& res, const TempDir& dir)
{
    static const std::regex temporary(R"(\.q57-\d+-)");
    std::string all = "exit " + std::to_string(res.exit_code) + "\n" + res.out + "\n" +
                      std::regex_replace(own_error_output(res.err), temporary, ".q57-N-") + "\n";
    for (const std::string& name : names_in(dir)) {
        all += name + "\n";
        if (!std::filesystem::is_directory(dir.file(name))) all += dir.read(name) + "\n";
    }
    return all;
}

// Every call that the failing side and strace can both make fail, failed both ways in the
// run that lay_out prepares: the two runs must end alike. Gives the number of calls.
std::size_t compare_both_ways(const std::string& program, const std::string& traced_program,
                              const std::vector<std::string>& args, const std::function<void(const TempDir&)>& lay_out)
{
    TempDir dir, trace_dir;
    lay_out(dir);
    e2e::Tracing tracing;
    tracing.output = trace_dir.file("t");
    tracing.follow_forks = true;
    const Result res = e2e::run(dir, e2e::traced(through_seam(program, args, nullptr), tracing));
    EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
    const auto system_calls = system_calls_of(read_trace(trace_dir.file("t")));
    const std::map<std::string, const Failure*> by_number = {{std::to_string(EIO), &Eio},
                                                             {std::to_string(ENOSPC), &Enospc},
                                                             {std::to_string(EACCES), &Eacces},
                                                             {std::to_string(EMFILE), &Emfile},
                                                             {std::to_string(EINTR), &Eintr}};
    std::vector<Trial> trials;
    std::map<std::string, Trial> partner;  // the seam's trial, described -> strace's
    for (const Trial& t : seam_trials_of(seam_calls(res.err))) {
        auto sc = system_calls.find({t.call.name, t.call.nth});
        if (sc == system_calls.end()) continue;
        trials.push_back(t);
        partner[describe(t)] = Trial{by_number.at(t.failure->error), sc->second, "", false};
    }
    auto run_one = [&](const Trial& t, const TempDir& run_dir, const std::string& run_trace, std::string& end) {
        lay_out(run_dir);
        const Result r = e2e::run(
            run_dir, t.seam ? through_seam(program, args, &t) : under_strace(traced_program, args, run_trace, &t));
        std::string bad = ended_badly(t, run_trace, r);
        end = end_of(r, run_dir);
        return bad;
    };
    sweep(trials, [&](const Trial& t, const TempDir& run_dir, const std::string& run_trace) {
        const Trial& s = partner.at(describe(t));
        std::string seam_end, strace_end;
        if (std::string bad = run_one(t, run_dir, run_trace, seam_end); !bad.empty()) return bad;
        if (std::string bad = run_one(s, run_dir, run_trace, strace_end); !bad.empty()) return "under strace: " + bad;
        return seam_end == strace_end ? std::string()
                                      : "strace's " + describe(s) + " ends otherwise:\n" + strace_end.substr(0, 600) +
                                            "\nthan the seam's:\n" + seam_end.substr(0, 600);
    });
    return trials.size();
}

TEST(HostSeamSweep, FailingSideAndStraceAgree)
{
    DIROZEVI_NEEDS(host_faults, host_calls, strace);
    if (!have_fault_programs() || windows_programs() || !e2e::launcher().empty())
        GTEST_SKIP() << "needs this host's own programs built with the failing side";
    const std::size_t job = compare_both_ways(DIROZEVI_FAULT_BINARY, DIROZEVI_BINARY, JobArgs, [](const TempDir& dir) {
        lay_out_job(dir, job_inputs().back().bytes);
        ::unlink(dir.file("out.Q57").c_str());
    });
    EXPECT_GT(job, 50u);
    Extraction e;
    ASSERT_NO_FATAL_FAILURE(make_extraction(e));
    const std::size_t extraction = compare_both_ways(Q57_FAULT_BINARY, Q57_BINARY, ExtractArgs,
                                                     [&](const TempDir& dir) { lay_out_extraction(dir, e); });
    EXPECT_GT(extraction, 20u);
    std::cout << "[ compared ] " << job << " calls of the job and " << extraction
              << " of the extraction failed both ways\n";
}

}  // namespace
