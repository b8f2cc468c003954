// What a user of this host does out of habit: absolute paths, long parameter-file names,
// --help and --version, a background job, a drive's root, a host that cannot lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/console_texts.h"
#include "e2e/harness.h"
#include "e2e/trace.h"

namespace {

using e2e::Banner;
using e2e::crlf;
using e2e::EndOfJob;
using e2e::job;
using e2e::progress_line;
using e2e::TempDir;

bool on_host(const char* path)
{
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

// A parameter beginning with "/" that names a file or directory of the host was meant as a
// name: the job stops after the banner, before anything is made. Any other stays an
// ignored option. "@" stands for the test's directory, made outside the build tree: the
// program splits its parameters at blanks, and the checkout's path may hold one.
TEST(HostHabits, HostPathGivenAsAnOptionStopsTheJob)
{
    DIROZEVI_NEEDS(posix_names);
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string named;  // the parameter in the message; empty: ignored, the job runs
    };
    const Row rows[] = {
        {"a loop of links", {"@/loop"}, "@/loop"},
        {"a name too long for the host", {"@/" + std::string(300, 'n')}, "@/" + std::string(300, 'n')},
        {"a device", {"/dev/null"}, "/dev/null"},
        {"shown as written, found without case", {"/DEV/NULL"}, "/DEV/NULL"},
        {"a directory", {"@/sub"}, "@/sub"},
        {"a file", {"@/a.x"}, "@/a.x"},
        {"the first of two", {"@/a.x", "/dev/null"}, "@/a.x"},
        {"after an old option", {"/q", "@/sub"}, "@/sub"},
        {"through a parameter file", {"paramin-job.par"}, "@/a.x"},
        {"an old option", {"/?"}, ""},
        {"an old option in capitals", {"/Q"}, ""},
        {"a missing file", {"@/missing"}, ""},
        {"in directory form, of a file", {"@/a.x/"}, ""},
        {"below a file", {"@/a.x/b"}, ""},
        // The root directory is never a file the user meant: a script's "/%OPT%", empty.
        {"the root alone", {"/"}, ""},
        {"the root, doubled", {"//"}, ""},
        {"the root and a dot", {"/."}, ""},
        {"the root, then an old option", {"/", "/Q"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (on_host("/?") || on_host("/q") || on_host("/Q")) GTEST_SKIP() << "the host's root holds ? or q";
        TempDir dir("/tmp/dirozevihostXXXXXX");
        const auto here = [&dir](std::string s) { return s.starts_with('@') ? dir.path() + s.substr(1) : s; };
        dir.write("a.x", "abc");
        dir.mkdir("sub");
        dir.write("job.par", here("@/a.x") + "\n");
        dir.write("out.Q57", "keep");
        ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
        std::vector<std::string> args = {"=out", "a.x"};
        for (const std::string& a : row.args) args.push_back(here(a));

        e2e::Result res = e2e::run(dir, job(args));

        if (row.named.empty()) {
            EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + progress_line("a.x", 3) + EndOfJob, res.out));
            EXPECT_EQ(res.exit_code, 0);
            EXPECT_NE(dir.read("out.Q57"), "keep");
        } else {
            const std::string line = ("*** Host path given as an option: " + here(row.named)).substr(0, 79);
            EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", line}), res.out));
            EXPECT_EQ(res.exit_code, 2);
            EXPECT_EQ(dir.read("out.Q57"), "keep");
        }
        EXPECT_EQ(dir.files(), (std::set<std::string>{"a.x", "job.par", "loop", "out.Q57"}));
    }
}

// A host path the host will not look at, or fails to, is a host path too: the job stops
// as for one that exists, never converting nothing of it in silence.
TEST(HostHabits, HostPathThatCannotBeLookedAtStopsTheJob)
{
    DIROZEVI_NEEDS(strace, posix_names);
    for (const char* error : {"EACCES", "EIO"}) {
        SCOPED_TRACE(error);
        TempDir dir;
        dir.write("a.x", "abc");
        dir.mkdir("locked");
        const std::string named = dir.file("locked/x");
        e2e::Tracing tracing;
        tracing.calls = {"openat", "newfstatat", "statx"};
        tracing.paths = {dir.file("locked"), named};
        tracing.injections = {std::string("openat,newfstatat,statx:error=") + error};
        e2e::Result res = e2e::run(dir, e2e::traced(job({"=out", "a.x", named}), tracing));
        if (!e2e::strace_works(res)) GTEST_SKIP() << "strace cannot trace here: " << res.err;
        const std::string line = ("*** Host path given as an option: " + named).substr(0, 79);
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", line}), res.out));
        EXPECT_EQ(res.exit_code, 2);
        EXPECT_EQ(dir.files(), std::set<std::string>{"a.x"});
    }
}

// A parameter-file name that the 79-character limit would cut names another file: it is
// refused before any file is read, on the command line and inside a parameter file, with
// a source path set or not (it never applies to parameter-file names).
TEST(HostHabits, ParameterFileNameThatTheLimitWouldCutIsRefused)
{
    const std::string deep(62, 'p');
    const std::string fits = deep + "/abcdefgh";   // "paramin-" and 71: 79 characters
    const std::string over = deep + "/abcdefghi";  // 80: the cut name is the file beside it
    struct Row {
        const char* what;
        std::vector<std::string> args;
        bool refused;
    };
    const Row rows[] = {
        {"79 characters", {"paramin-" + fits}, false},
        {"80 characters", {"paramin-" + over}, true},
        {"79, source path set", {"sourcepath-src", "paramin-" + fits}, false},
        {"80, source path set", {"sourcepath-src", "paramin-" + over}, true},
        {"79, in a parameter file", {"paramin-fits.par"}, false},
        {"80, in a parameter file", {"paramin-over.par"}, true},
        {"80, in capitals", {"PARAMIN-" + deep + "/ABCDEFGHI"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.write(fits, "a.x");
        dir.write(deep + "/abcdefghi", "a.x");
        dir.write("a.x", "abc");
        dir.write("src/a.x", "abc");
        dir.write("fits.par", "paramin-" + fits);
        dir.write("over.par", "paramin-" + over);
        const std::set<std::string> before = dir.files();
        std::vector<std::string> args = {"=out"};
        args.insert(args.end(), row.args.begin(), row.args.end());

        e2e::Result res = e2e::run(dir, job(args));

        if (row.refused) {
            EXPECT_TRUE(e2e::bytes_equal(crlf({("*** Name too long: " + over).substr(0, 79)}), res.out));
            EXPECT_EQ(res.exit_code, 3);
            EXPECT_EQ(dir.files(), before);
        } else {
            const std::string name = row.args.front().starts_with("sourcepath-") ? "src\\a.x" : "a.x";
            EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + progress_line(name, 3) + EndOfJob, res.out));
            EXPECT_EQ(res.exit_code, 0);
        }
    }
}

// --help and --version as the only parameter answer as today's commands do, unless a file
// of that name is meant; any other use of them is a source as before. They answer under an
// environment that would stop a job, which still stops every real one.
TEST(HostHabits, HelpAndVersionAsTheOnlyParameter)
{
    const std::string help = crlf({Banner, ""}) + e2e::HelpText;
    const std::string version = crlf({std::string("dirozevi ") + DIROZEVI_VERSION});
    const auto converted = [](const std::string& name, std::size_t size) {
        return crlf({Banner, ""}) + progress_line(name, size) + EndOfJob;
    };
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> files;
        std::string out;
        int exit_code;
        std::vector<std::pair<std::string, std::string>> env = {};
    };
    const std::vector<std::pair<std::string, std::string>> malformed = {{"SOURCE_DATE_EPOCH", "1e9"},
                                                                        {"DIROZEVI_DRIVE_D", "src"}};
    const std::string refused = crlf({"!!  SOURCE_DATE_EPOCH=1e9  is not a number of seconds."});
    const Row rows[] = {
        {"help", {"--help"}, {}, help, 0},
        {"help in capitals", {"--HELP"}, {}, help, 0},
        {"version", {"--version"}, {}, version, 0},
        {"a file --help", {"--help"}, {{"--help", "abc"}}, converted("--help", 3), 0},
        {"a file --help.QDX", {"--help"}, {{"--help.QDX", "abcd"}}, converted("--help.QDX", 4), 0},
        // Such a file is meant, though its name part keeps 8 characters as a source.
        {"a file --version",
         {"--version"},
         {{"--version", "ab"}},
         crlf({Banner, "", "*** File does not exist: --versio"}),
         2},
        {"a file --versio.QDX",
         {"--version"},
         {{"--version.QDX", "ab"}, {"--versio.QDX", "abcde"}},
         converted("--versio.QDX", 5),
         0},
        {"not the only parameter",
         {"--help", "a.x"},
         {{"a.x", "abc"}},
         crlf({Banner, "", "*** File does not exist: --help"}),
         2},
        {"from a parameter file",
         {"paramin-p"},
         {{"p", "--version"}},
         crlf({Banner, "", "*** File does not exist: --versio"}),
         2},
        {"version, environment malformed", {"--VERSION"}, {}, version, 0, malformed},
        {"help, environment malformed", {"--help"}, {}, help, 0, malformed},
        {"a file --help, environment malformed", {"--help"}, {{"--help", "abc"}}, refused, 2, malformed},
        {"a file --version, environment malformed", {"--version"}, {{"--version", "ab"}}, refused, 2, malformed},
        {"not the only parameter, environment malformed", {"--help", "a.x"}, {{"a.x", "abc"}}, refused, 2, malformed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        for (const auto& [name, bytes] : row.files) dir.write(name, bytes);
        e2e::Run r = job(row.args);
        r.env = row.env;

        e2e::Result res = e2e::run(dir, r);

        EXPECT_TRUE(e2e::bytes_equal(row.out, res.out));
        EXPECT_EQ(res.exit_code, row.exit_code);
    }
}

// A drive's root has no parent, as on the old system: a ".." there stays at the root, also
// from a working directory inside the drive, and never reaches the files beside it.
TEST(HostHabits, ParentOfAMappedDrivesRootIsTheRoot)
{
    DIROZEVI_NEEDS(posix_names);
    struct Row {
        const char* what;
        const char* workdir;
        std::vector<std::string> args;
        std::string name;  // converted, the 4 bytes of d/prog2.txt
        std::string made;
    };
    const Row rows[] = {
        {"from the root", "work", {"=out", "d:\\..\\prog2.txt"}, "d:\\..\\prog2.txt", "work/out.Q57"},
        {"twice", "work", {"=out", "d:\\..\\..\\prog2.txt"}, "d:\\..\\..\\prog2.txt", "work/out.Q57"},
        {"back up and beyond",
         "work",
         {"=out", "d:\\sub\\..\\..\\prog2.txt"},
         "d:\\sub\\..\\..\\prog2.txt",
         "work/out.Q57"},
        {"within the drive", "work", {"=out", "d:\\sub\\..\\prog2.txt"}, "d:\\sub\\..\\prog2.txt", "work/out.Q57"},
        {"working directory at the root", "d", {"=out", "d:..\\prog2.txt"}, "d:..\\prog2.txt", "d/out.Q57"},
        {"working directory below it",
         "d/sub",
         {"=out", "d:..\\..\\prog2.txt"},
         "d:..\\..\\prog2.txt",
         "d/sub/out.Q57"},
        {"a destination", "work", {"=d:\\..\\out", "d:\\prog2.txt"}, "d:\\prog2.txt", "d/out.Q57"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.write("d/prog2.txt", "two!");
        dir.write("d/sub/prog2.txt", "inside");
        dir.write("prog2.txt", "beside the drive");
        dir.mkdir("work");
        const std::set<std::string> before = dir.files();
        e2e::Run r = job(row.args);
        r.env.emplace_back("DIROZEVI_DRIVE_D", dir.file("d"));
        r.workdir = row.workdir;

        e2e::Result res = e2e::run(dir, r);

        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + progress_line(row.name, 4) + EndOfJob, res.out));
        EXPECT_EQ(res.exit_code, 0);
        std::set<std::string> made = dir.files();
        for (const std::string& f : before) EXPECT_EQ(made.erase(f), 1u) << f;
        EXPECT_EQ(made, (std::set<std::string>{row.made}));
    }
}

// A host that cannot lock the destination (a network file system without a lock manager
// says ENOLCK) has it used unlocked, as one that does not know locks at all.
TEST(HostHabits, DestinationThatTheHostCannotLockIsUsedUnlocked)
{
    DIROZEVI_NEEDS(strace);
    for (const char* error : {"ENOLCK", "EOPNOTSUPP", "EINVAL"}) {
        SCOPED_TRACE(error);
        TempDir dir;
        dir.write("a.x", "abc");
        dir.write("out.Q57", "old bytes");
        e2e::Run r = job({"-o", "/dev/null", "-e", "trace=flock", "-e", std::string("inject=flock:error=") + error,
                          "--", DIROZEVI_BINARY, "=out", "a.x"});
        r.program = e2e::strace_program();

        e2e::Result res = e2e::run(dir, r);

        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + progress_line("a.x", 3) + EndOfJob, res.out));
        EXPECT_EQ(res.exit_code, 0);
        EXPECT_EQ(dir.read("out.Q57").size(), 44u + 4 + 4 + 44);
    }
}

// A shell's background job ignores SIGINT, and so does the program it starts: a break that
// comes while the job waits for its parameters on standard input changes nothing.
TEST(HostHabits, BreakIgnoredAtStartStaysIgnored)
{
    DIROZEVI_NEEDS(posix);
    TempDir dir;
    dir.write("a.x", "abc");
    dir.mkfifo("feed");
    e2e::Run r = job(e2e::sh_args("trap '' INT; exec \"$0\" \"$@\" =out paramin- <feed", DIROZEVI_BINARY));
    r.program = "/bin/sh";
    const std::string feed = dir.file("feed");
    bool sent = false;
    r.while_running = [&](pid_t pid) {
        int writer = ::open(feed.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer < 0) return;
        // Once the program sits in its read; an ignored signal is dropped as it is sent.
        if (!e2e::reading_standard_input(pid)) {
            ::close(writer);
            return;
        }
        sent = ::kill(pid, SIGINT) == 0;
        [[maybe_unused]] ssize_t n = ::write(writer, "a.x\n", 4);
        ::close(writer);
    };

    e2e::Result res = e2e::run(dir, r);

    ASSERT_TRUE(sent);
    EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + progress_line("a.x", 3) + EndOfJob, res.out));
    EXPECT_EQ(res.exit_code, 0);
}

}  // namespace
