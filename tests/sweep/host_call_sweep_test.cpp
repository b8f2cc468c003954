// Every host call failing in turn. A representative job is traced once; then, one run per
// call, strace's fault injection makes that one call of the program fail: EIO on every
// file call, ENOSPC on every write, EACCES and EMFILE on every open, EINTR on every read,
// write and open. Every run must end by itself, never by a signal, and leave every input
// as it was. The job must end with exit 0 and the destination of the run without faults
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
#include <iterator>
#include <map>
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

// One call made to fail.
struct Trial {
    const char* error;
    Call call;
    std::string reference;  // which run without faults the result is compared with
};

const std::set<std::string> FileCalls = {
    "openat",     "open",      "read",     "pread64",   "write",  "pwrite64",   "writev", "close",      "fstat",
    "newfstatat", "statx",     "lstat",    "stat",      "lseek",  "getdents64", "fcntl",  "flock",      "ftruncate",
    "fsync",      "fdatasync", "renameat", "renameat2", "linkat", "unlinkat",   "ioctl",  "readlinkat", "faccessat",
    "faccessat2", "mkdirat",   "mkdir",    "syncfs",    "fchmod", "utimensat"};

struct FaultKind {
    const char* error;
    std::set<std::string> calls;
};
const FaultKind Faults[] = {
    {"EIO", FileCalls},
    {"ENOSPC", {"write", "pwrite64", "writev"}},
    {"EACCES", {"openat", "open"}},
    {"EMFILE", {"openat", "open"}},
    {"EINTR", {"read", "pread64", "getdents64", "write", "openat", "open"}},
};

// Every call that the program makes itself (from its first call marker on) of each kind.
std::vector<Trial> trials_of(const std::vector<Call>& trace, const std::string& marker)
{
    std::vector<Trial> out;
    auto first = std::find_if(trace.begin(), trace.end(),
                              [&](const Call& c) { return (c.name + "(" + c.args).starts_with(marker); });
    for (auto it = first; it != trace.end(); ++it)
        for (const FaultKind& f : Faults)
            if (f.calls.count(it->name) != 0) out.push_back({f.error, *it, ""});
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
        tracing.injections = {name + ":error=" + fault->error + ":when=" + std::to_string(fault->call.nth)};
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

// The run's own trace shows the fault where it was meant: at that call, with its arguments.
std::string fault_missed(const Trial& t, const std::string& trace)
{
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
    return std::string(t.error) + " on " + t.call.name + " #" + std::to_string(t.call.nth) + " (" +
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
bool code_fits(int code, const std::string& error)
{
    if (error == "EIO") return code == 160 || code == 161 || code == 2;
    if (error == "ENOSPC") return code == 101;
    if (error == "EACCES") return code == 5 || code == 2;
    if (error == "EMFILE") return code == 4 || code == 2;
    return false;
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
bool valid_tail(const std::string& tail, int code, const std::string& error, bool console_failed)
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
    if (tail == "*** Disk full\r\n" || tail == "*** Disk full.\r\n") return code == 101 && error == "ENOSPC";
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
        if (b != before.end() && std::string(t.error) != "EINTR") t.reference = std::to_string(b->second);
    }
}

std::string judge_job(const Trial& t, const TempDir& dir, const std::string& trace,
                      const std::map<std::string, Reference>& references)
{
    const std::string parameters = job_inputs().back().bytes;
    lay_out_job(dir, parameters);
    ::unlink(dir.file("out.Q57").c_str());
    const Result res = e2e::run(dir, under_strace(DIROZEVI_BINARY, JobArgs, trace, &t));
    const Reference& ref = references.at(t.reference);

    if (res.timed_out) return "timed out";
    if (res.signal != 0) return "killed by signal " + std::to_string(res.signal);
    if (std::string missed = fault_missed(t, trace); !missed.empty()) return missed;
    for (const Input& in : job_inputs())
        if (dir.read(in.name) != in.bytes) return std::string(in.name) + " was changed";
    const std::string dest = dir.exists("out.Q57") ? dir.read("out.Q57") : std::string();
    std::vector<std::string> expected = {"DATA", "DATA/Text.Dat", "Job.Par", "Src", "Src/PROG1.QDX", "Src/Prog2.Qdx"};
    if (dir.exists("out.Q57")) expected.push_back("out.Q57");
    if (names_in(dir) != expected) return "files were added";

    const std::string error = t.error;
    const std::string seen = "exit " + std::to_string(res.exit_code) + ", console:\n" + res.out;
    if (error == "EINTR" || res.exit_code == 0) {
        if (res.exit_code != 0 || res.out != ref.out) return seen;
        if (error == "EINTR" ? dest != ref.dest : dest.size() != ref.dest.size() || !stamp_prefix(dest, ref))
            return "exit 0 with another destination";
        return {};
    }
    if (!stamp_prefix(dest, ref)) return "the destination of " + std::to_string(dest.size()) + " bytes is no prefix";
    const bool console_failed = t.call.name == "write" && t.call.args.starts_with("1,");
    std::size_t common = 0;
    while (common < res.out.size() && common < ref.out.size() && res.out[common] == ref.out[common]) ++common;
    for (std::size_t p = common + 1; p-- > 0 && p + 3 > common;)
        if (valid_tail(res.out.substr(p), res.exit_code, error, console_failed)) return {};
    return seen;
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

    // The runs without faults to compare with: the whole job, and the job of each cut
    // parameter file that a failed read leaves.
    std::map<std::string, Reference> references;
    for (const Trial& t : trials) {
        if (references.count(t.reference) != 0) continue;
        TempDir dir;
        lay_out_job(dir, t.reference.empty() ? parameters : parameters.substr(0, std::stoul(t.reference)));
        e2e::Run r = e2e::job(JobArgs);
        r.env = {{"SOURCE_DATE_EPOCH", ConversionMoment}};
        const Result res = e2e::run(dir, r);
        ASSERT_EQ(res.exit_code, 0) << res.out;
        Reference ref{res.out, dir.read("out.Q57"), {}};
        ref.descriptors = compose::descriptor_offsets(ref.dest);
        references[t.reference] = ref;
    }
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

std::string judge_extraction(const Trial& t, const TempDir& dir, const std::string& trace, const Extraction& e)
{
    lay_out_extraction(dir, e);
    const std::vector<std::string> args = {"extract", "--force", "d.Q57", "x"};
    const Result res = e2e::run(dir, under_strace(Q57_BINARY, args, trace, &t));

    if (res.timed_out) return "timed out";
    if (res.signal != 0) return "killed by signal " + std::to_string(res.signal);
    if (std::string missed = fault_missed(t, trace); !missed.empty()) return missed;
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
    const std::string seen = "exit " + std::to_string(res.exit_code) + ": " + res.err;
    if (std::string(t.error) == "EINTR" || res.exit_code == 0)
        return res.exit_code == 0 && all_new ? std::string() : seen;
    return res.exit_code == 2 && res.err.starts_with("q57: ") ? std::string() : seen;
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

TEST(HostCallSweep, EveryFailingCallOfAnExtractionKeepsEachFileOldOrNew)
{
    DIROZEVI_NEEDS(host_calls, strace);
    // The job's destination; its entries carry the names as the job held them.
    Extraction e;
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
    TempDir reference_dir, trace_dir;
    lay_out_extraction(reference_dir, e);
    const std::vector<std::string> args = {"extract", "--force", "d.Q57", "x"};
    const Result good = e2e::run(reference_dir, under_strace(Q57_BINARY, args, trace_dir.file("t"), nullptr));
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

}  // namespace
