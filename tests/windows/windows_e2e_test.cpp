// What only the Windows programs do, run under wine from the native harness: names the
// host resolves, its error numbers as codes, the lock, the break, the OEM code page, and
// the bad input of that host. Wine shows this machine's root as drive Z:.
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "e2e/compose_destination.h"
#include "e2e/console_texts.h"
#include "e2e/harness.h"

namespace {

using e2e::Banner;
using e2e::crlf;
using e2e::EndOfJob;
using e2e::io_report;
using e2e::job;
using e2e::progress;
using e2e::TempDir;

// A directory of this machine as wine's drive Z: shows it.
std::string on_drive_z(const std::string& path)
{
    std::string s = "Z:" + path;
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

bool wait_until(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

std::string converted(const std::string& name, long size)
{
    long pages = (size + 511) / 512;
    return crlf({Banner, "", progress(name, size, pages, size - (pages - 1) * 512)}) + EndOfJob;
}

const std::size_t EntryOfAx = 44 + 3 + 1 + 4;  // descriptor, data, pad byte, gap

// Drive letters are the host's: a name on wine's Z: is found where it lies, a mapped
// letter lies under its directory (one the code page cannot name holds no file, and is
// never the host's own drive instead), and an unmapped or emptily mapped letter that the
// host lacks is a path not found.
TEST(WindowsNames, DriveLettersAreResolvedByTheHostOrTheirVariable)
{
    struct Row {
        std::string what;
        std::vector<std::string> args;  // "@" stands for the test directory on drive Z:
        // (short: a parameter keeps 79 characters); out "@name" is the job converting name
        std::vector<std::pair<std::string, std::string>> env;
        std::string out;
        int code;
        std::set<std::string> files;
    };
    const std::string missing = crlf({Banner, ""}) + io_report(3, "Path not found", "q:\\out.Q57");
    const std::vector<Row> rows = {
        {"absolute on the host's drive", {"=@\\out", "@\\src\\a.x"}, {}, "@\\src\\a.x", 0, {"src/a.x", "out.Q57"}},
        {"mapped letter, from its root",
         {"=d:\\out", "D:\\a.x"},
         {{"DIROZEVI_DRIVE_D", "@\\src"}},
         converted("d:\\a.x", 3),
         0,
         {"src/a.x", "src/out.Q57"}},
        {"mapped letter, relative",
         {"=d:out", "d:a.x"},
         {{"DIROZEVI_DRIVE_D", "@\\src\\"}},
         converted("d:a.x", 3),
         0,
         {"src/a.x", "src/out.Q57"}},
        {"parent of a mapped drive's root is the root",
         {"=d:\\..\\out", "d:\\..\\a.x"},
         {{"DIROZEVI_DRIVE_D", "@\\src"}},
         converted("d:\\..\\a.x", 3),
         0,
         {"src/a.x", "src/out.Q57"}},
        {"a mapped letter's directory with a character the code page lacks",
         {"=z:out", "z:a.x"},
         {{"DIROZEVI_DRIVE_Z", "@\\src\uFF3C"}, {"LANG", "C.UTF-8"}},
         crlf({Banner, "", "*** File does not exist: z:a.x"}),
         2,
         {"src/a.x"}},
        {"missing drive", {"=q:\\out", "a.x"}, {}, missing, 3, {"src/a.x"}},
        {"empty drive variable", {"=q:\\out", "a.x"}, {{"DIROZEVI_DRIVE_Q", ""}}, missing, 3, {"src/a.x"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir("/tmp/dzwin_XXXXXX");  // no "-": it would begin an option
        const std::string here = on_drive_z(dir.path());
        std::string shown = here;  // the program shows its parameters in lower case
        for (char& c : shown) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto placed = [&](std::string s, const std::string& by) {
            if (std::size_t at = s.find('@'); at != std::string::npos) s.replace(at, 1, by);
            return s;
        };
        dir.write("src/a.x", "abc");
        dir.write("a.x", "abc");
        e2e::Run r;
        for (const std::string& a : row.args) r.args.push_back(placed(a, here));
        for (const auto& [k, v] : row.env) r.env.emplace_back(k, placed(v, here));

        e2e::Result res = e2e::run(dir, r);

        const std::string out = row.out.starts_with('@') ? converted(placed(row.out, shown), 3) : row.out;
        EXPECT_TRUE(e2e::bytes_equal(out, res.out));
        EXPECT_EQ(res.exit_code, row.code);
        std::set<std::string> want = row.files;
        want.insert("a.x");
        EXPECT_EQ(dir.files(), want);
    }
}

// The host's file system decides case: a source is found and an existing destination is
// used under the case it has on the disk, with no index of the directory of our own.
TEST(WindowsNames, CaseIsTheHostsOwn)
{
    TempDir dir;
    dir.write("MiXeD.qdx", "abc");
    dir.write("Out.Q57", "old bytes, to be replaced");

    e2e::Result res = e2e::run(dir, job({"=OUT", "mixed"}));

    EXPECT_TRUE(e2e::bytes_equal(converted("mixed.QDX", 3), res.out));
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(dir.files(), (std::set<std::string>{"MiXeD.qdx", "Out.Q57"}));
    EXPECT_EQ(dir.read("Out.Q57").size(), EntryOfAx + 44);
}

// Names are the console's OEM code page: byte 0x81 of a parameter file is u with umlaut
// (code page 437), which the host's UTF-16 and this machine's UTF-8 name hold as U+00FC; a
// command line's U+00FC, from the host's UTF-16, is that byte as well.
TEST(WindowsNames, NamesAreBytesOfTheOemCodePage)
{
    for (bool in_file : {true, false}) {
        SCOPED_TRACE(in_file ? "in a parameter file" : "on the command line");
        TempDir dir;
        dir.write("\xC3\xBC.x", "abc");
        dir.write("list", "=\x81 \x81.x\r\n");
        e2e::Run r = in_file ? job({"paramin-list"}) : job({"=\xC3\xBC", "\xC3\xBC.x"});
        r.env = {{"LANG", "C.UTF-8"}};  // wine names this machine's files and arguments in it

        e2e::Result res = e2e::run(dir, r);

        EXPECT_TRUE(e2e::bytes_equal(converted("\x81.x", 3), res.out));
        EXPECT_EQ(res.exit_code, 0) << res.err;
        EXPECT_EQ(dir.files(), (std::set<std::string>{"list", "\xC3\xBC.x", "\xC3\xBC.Q57"}));
    }
}

// What dirozevi.exe writes, q57.exe extracts under the same names: an entry's name is
// bytes of the OEM code page (437 here) for both. Every byte from 128 to 255 is in one of
// the names; this machine's UTF-8 names show what the host made of them.
TEST(WindowsNames, EveryOemByteOfANameRoundTripsThroughQ57)
{
    // Code page 437's characters for 0x80 to 0xFF, eight to a name.
    const char* const characters[16] = {
        "Çüéâäàåç", "êëèïîìÄÅ", "ÉæÆôöòûù", "ÿÖÜ¢£¥₧ƒ", "áíóúñÑªº", "¿⌐¬½¼¡«»", "░▒▓│┤╡╢╖", "╕╣║╗╝╜╛┐",
        "└┴┬├─┼╞╟", "╚╔╩╦╠═╬╧", "╨╤╥╙╘╒╓╫", "╪┘┌█▄▌▐▀", "αßΓπΣσµτ", "ΦΘΩδ∞φε∩", "≡±≥≤⌠⌡÷≈", "°∙·√ⁿ²■\u00A0",
    };
    TempDir dir;
    std::string list = "=out\r\n";
    std::set<std::string> want = {"list", "out.Q57"};
    for (int i = 0; i < 16; ++i) {
        std::string oem;
        for (int b = 0; b < 8; ++b) oem += static_cast<char>(0x80 + 8 * i + b);
        list += oem + ".x\r\n";
        const std::string name = characters[i];
        dir.write(name + ".x", name + name);  // of even length: no pad byte
        want.insert(name + ".x");
        want.insert("X/" + name + "x");  // the entry's name: the source's without its dot
    }
    dir.write("list", list);
    e2e::Run convert = job({"paramin-list"});
    e2e::Run extract;
    extract.program = Q57_BINARY;
    extract.args = {"extract", "out.Q57", "X"};
    convert.env = extract.env = {{"LANG", "C.UTF-8"}};  // wine names this machine's files in it

    const e2e::Result converted = e2e::run(dir, convert);
    const e2e::Result extracted = e2e::run(dir, extract);

    EXPECT_EQ(converted.exit_code, 0) << converted.out;
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(dir.files(), want);
    for (const std::string name : characters) EXPECT_EQ(dir.read("X/" + name + "x"), name + name);
}

// A character the OEM code page lacks becomes a byte the host refuses in names, never a
// look-alike: a fullwidth "\" or a division slash names no file inside src, nor makes a
// destination there.
TEST(WindowsNames, LookAlikesOfSeparatorsNameNoFile)
{
    struct Row {
        std::vector<std::string> args;
        std::string out;
        int code;
    };
    const std::string not_found = crlf({Banner, ""}) + "*** File does not exist: ";
    const Row rows[] = {
        {{"=out", "src\uFF3Cprog3"}, not_found + "src?prog\r\n", 2},
        {{"=out", "src\u2215prog3"}, not_found + "src?prog\r\n", 2},
        {{"=out", "src\uFF0Fprog3"}, not_found + "src?prog\r\n", 2},
        {{"=src\u2215out", "a.x"}, crlf({Banner, ""}) + io_report(3, "Path not found", "src?out.Q57"), 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        TempDir dir;
        dir.write("a.x", "abc");
        dir.write("src/prog3.QDX", "abc");
        e2e::Run r = job(row.args);
        r.env = {{"LANG", "C.UTF-8"}};

        e2e::Result res = e2e::run(dir, r);

        EXPECT_TRUE(e2e::bytes_equal(row.out, res.out));
        EXPECT_EQ(res.exit_code, row.code);
        std::set<std::string> files = dir.files();
        files.erase("out.Q57");
        EXPECT_EQ(files, (std::set<std::string>{"a.x", "src/prog3.QDX"}));
    }
}

// Paths past MAX_PATH reach the host in the extended-length form, which wine takes too
// (it enforces the limit only on the working directory, so this shows the form, not the
// limit): a mapped drive deep in a directory tree, and q57's paths there.
TEST(WindowsNames, PathsPastMaxPathReachTheHost)
{
    TempDir dir;
    std::string deep;
    for (char c = 'a'; c < 'g'; ++c) deep += std::string(1, '/') + std::string(60, c);
    dir.write(deep.substr(1) + "/a.x", "abcd");
    e2e::Run convert = job({"=d:\\out", "d:\\a.x"});
    convert.env = {{"DIROZEVI_DRIVE_D", on_drive_z(dir.path() + deep)}};
    e2e::Run extract;
    extract.program = Q57_BINARY;
    const std::string there = on_drive_z(dir.path() + deep);
    extract.args = {"extract", there + "\\out.Q57", there + "\\X"};
    ASSERT_GT(there.size(), 300u);

    const e2e::Result converted = e2e::run(dir, convert);
    const e2e::Result extracted = e2e::run(dir, extract);

    EXPECT_EQ(converted.exit_code, 0) << converted.out;
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(dir.read(deep.substr(1) + "/X/ax"), "abcd");
    EXPECT_EQ(dir.files().size(), 3u);
}

// Codes 2, 3 and 5 as the host reports them: a source named past the entry check that is
// missing, in a missing directory, or a directory.
TEST(WindowsCodes, HostErrorsAreTheOldSystemsCodes)
{
    struct Row {
        const char* arg;
        std::string report;
        int code;
    };
    const Row rows[] = {
        {"old.version-1\\m", io_report(2, "File not found", "old.version-1\\m"), 2},
        {"nodir\\old.version-1", io_report(3, "Path not found", "nodir\\old.version-1"), 3},
        {"old.version-1\\a<b", io_report(3, "Path not found", "old.version-1\\a<b"), 3},
        {"old.version-1\\d", io_report(5, "File access denied", "old.version-1\\d"), 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        TempDir dir;
        dir.write("a.x", "abc");
        dir.mkdir("old.version-1/d");

        e2e::Result res = e2e::run(dir, job({"=out", "a.x", row.arg}));

        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, "", progress("a.x", 3, 1, 3)}) + row.report, res.out));
        EXPECT_EQ(res.exit_code, row.code);
        EXPECT_EQ(dir.read("out.Q57").size(), EntryOfAx);
    }
}

// Names the host refuses or keeps for its devices: each ends with the code of what the
// host said, and no file but the one named is made.
TEST(WindowsCodes, BadNamesOfThisHostGiveTheirCodes)
{
    struct Row {
        std::vector<std::string> args;
        std::string out;
        int code;
    };
    const std::string not_found = crlf({Banner, ""}) + "*** File does not exist: ";
    const std::vector<Row> rows = {
        // The null device reads as an empty file and takes a whole job.
        {{"=out", "nul"}, crlf({Banner, "", "*** File empty: nul.QDX"}), 100},
        {{"=nul", "a.x"}, converted("a.x", 3), 0},
        {{"=out", "paramin-nul", "a.x"}, converted("a.x", 3), 0},
        // Wine has no printer and no console here: what the host said of them.
        {{"=out", "prn"}, not_found + "prn\r\n", 2},
        {{"=out", "con"}, not_found + "con\r\n", 2},
        {{"=prn", "a.x"}, crlf({Banner, ""}) + io_report(2, "File not found", "prn.Q57"), 2},
        {{"=con", "a.x"}, crlf({Banner, ""}) + io_report(6, "Invalid file handle", "con.Q57"), 6},
        // Characters the host forbids, a ":" after the drive (a stream of a file there).
        {{"=out", "a<b.x"}, not_found + "a<b.x\r\n", 2},
        {{"=out", "a?b.x"}, not_found + "a?b.x\r\n", 2},
        {{"=a<b", "a.x"}, crlf({Banner, ""}) + io_report(3, "Path not found", "a<b.Q57"), 3},
        {{"=a|b", "a.x"}, crlf({Banner, ""}) + io_report(3, "Path not found", "a|b.Q57"), 3},
        {{"=a\"b", "a.x"}, crlf({Banner, ""}) + io_report(3, "Path not found", "a\"b.Q57"), 3},
        {{"=a*b", "a.x"}, crlf({Banner, ""}) + io_report(3, "Path not found", "a*b.Q57"), 3},
        {{"=c:a.x:s", "a.x"}, crlf({Banner, ""}) + io_report(3, "Path not found", "c:a.x:s.Q57"), 3},
        {{"=a.x:s", "a.x"}, crlf({Banner, ""}) + io_report(3, "Path not found", "a.x:s.Q57"), 3},
        // A directory is no source.
        {{"=out", "sub.x"}, not_found + "sub.x\r\n", 2},
        {{"=out", "q:\\a.x"}, not_found + "q:\\a.x\r\n", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        TempDir dir;
        dir.write("a.x", "abc");
        dir.mkdir("sub.x");

        e2e::Result res = e2e::run(dir, job(row.args));

        EXPECT_FALSE(res.timed_out);
        EXPECT_TRUE(e2e::bytes_equal(row.out, res.out));
        EXPECT_EQ(res.exit_code, row.code);
        std::set<std::string> files = dir.files();
        files.erase("out.Q57");  // made by the jobs that reach their sources
        EXPECT_EQ(files, (std::set<std::string>{"a.x"}));
    }
}

// A source that another program holds open without sharing cannot be read: 5.
TEST(WindowsCodes, SourceHeldWithoutSharingIsAccessDenied)
{
    TempDir dir;
    dir.write("a.x", "abc");
    dir.write("b.x", "held");
    const std::string held = dir.file("b.x.held");
    e2e::Result second;
    bool ready = false;
    e2e::Run holder;
    holder.program = WINDOWS_HOLD_FILE;
    holder.args = {"share-none", "b.x"};
    holder.while_running = [&](pid_t) {
        ready = wait_until([&] { return dir.exists("b.x.held"); });
        if (ready) second = e2e::run(dir, job({"=out", "a.x", "b.version-1\\..\\b.x"}));
        dir.write("b.x.release", "");
    };

    e2e::Result first = e2e::run(dir, holder);

    ASSERT_TRUE(ready) << first.out << first.err;
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_TRUE(e2e::bytes_equal(
        crlf({Banner, "", progress("a.x", 3, 1, 3)}) + io_report(5, "File access denied", "b.version-1\\..\\b.x"),
        second.out));
    EXPECT_EQ(second.exit_code, 5);
}

// One destination, one job: the second job is refused with 5 while the first holds its
// lock, and the first job's bytes are whole.
TEST(WindowsLock, SecondJobOnALockedDestinationIsRefused)
{
    const std::size_t size = 30'000'000;
    TempDir dir;
    dir.write("big.QDX", e2e::random_bytes(size, 5));
    dir.write("small.QDX", "small");
    const e2e::Result reference = e2e::run(dir, job({"=whole", "big", "big", "big"}));
    ASSERT_EQ(reference.exit_code, 0);
    const std::string dest = dir.file("out.Q57");
    e2e::Result second;
    bool stopped = false;
    e2e::Run first = job({"=out", "big", "big", "big"});
    first.while_running = [&](pid_t pid) {
        struct stat st {};
        if (!wait_until([&] { return ::stat(dest.c_str(), &st) == 0 && st.st_size > 0; })) return;
        stopped = ::kill(pid, SIGSTOP) == 0;
        second = e2e::run(dir, job({"=out", "small"}));
        ::kill(pid, SIGCONT);
    };

    const e2e::Result res = e2e::run(dir, first);

    ASSERT_TRUE(stopped);
    EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + io_report(5, "File access denied", "out.Q57"), second.out));
    EXPECT_EQ(second.exit_code, 5);
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_EQ(dir.read("out.Q57").size(), dir.read("whole.Q57").size());
}

// Wine turns the interrupt of its process into the console's Ctrl+C event, which the
// program takes as the operator break: 255 at its next operation, the destination cut.
TEST(WindowsBreak, CtrlCStopsWith255)
{
    const std::size_t size = 30'000'000;
    TempDir dir;
    dir.write("big.QDX", e2e::random_bytes(size, 6));
    const std::string dest = dir.file("cut.Q57");
    bool sent = false;
    e2e::Run r = job({"=cut", "big", "big", "big", "big", "big", "big", "big", "big"});
    r.while_running = [&](pid_t pid) {
        struct stat st {};
        if (!wait_until([&] { return ::stat(dest.c_str(), &st) == 0 && st.st_size > 0; })) return;
        sent = ::kill(pid, SIGINT) == 0;
    };

    const e2e::Result res = e2e::run(dir, r);

    ASSERT_TRUE(sent);
    EXPECT_EQ(res.signal, 0);
    EXPECT_EQ(res.exit_code, 255);
    EXPECT_LT(dir.read("cut.Q57").size(), 8 * size);
    EXPECT_EQ(res.out.find("end of job"), std::string::npos);
}

// q57 extract refuses an entry whose name the host would take for a device, a stream or
// another directory, like any unsafe name (exit 1), and writes the others; nothing lands
// outside DIR.
TEST(WindowsQ57, ExtractRefusesNamesTheHostCannotHold)
{
    TempDir dir;
    std::vector<compose::Source> sources;
    for (const char* name :
         {"NUL", "aux.txt", "COM1", "CONIN$", "conout$", "CLOCK$.x", "a:b", "x\\y", "a<b", "a|b", "end.", "fine"})
        sources.push_back({name, compose::pattern(3)});
    dir.write("d.Q57", compose::text_of(compose::destination_of(sources).bytes));
    dir.mkdir("out");
    e2e::Run r;
    r.program = Q57_BINARY;
    r.args = {"extract", "d.Q57", "out"};

    e2e::Result res = e2e::run(dir, r);

    EXPECT_EQ(res.exit_code, 1) << res.err;
    std::size_t refused = 0;
    for (std::size_t p = res.err.find("refused"); p != std::string::npos; p = res.err.find("refused", p + 1)) ++refused;
    EXPECT_EQ(refused, 11u) << res.err;
    EXPECT_EQ(dir.files(), (std::set<std::string>{"d.Q57", "out/fine"}));
}

// q57's help names the requests that end it on this host, which are no signals here.
TEST(WindowsQ57, HelpNamesTheConsolesBreaks)
{
    TempDir dir;
    e2e::Run r;
    r.program = Q57_BINARY;
    r.args = {"--help"};

    e2e::Result res = e2e::run(dir, r);

    EXPECT_EQ(res.exit_code, 0);
    EXPECT_NE(res.out.find("Stopped by Ctrl+C or Ctrl+Break"), std::string::npos) << res.out;
    EXPECT_EQ(res.out.find("SIG"), std::string::npos);
}

// Ctrl+C (wine's form of an interrupt) while an entry is being written: the temporary file
// is removed and q57 ends with the host's STATUS_CONTROL_C_EXIT (0xC000013A, of which the
// exit status here keeps the low byte), never 0; every file it leaves is whole. q57 is held
// stopped while its temporary file stands, and the interrupt waits for it there.
TEST(WindowsQ57, CtrlCLeavesNoTemporaryFileAndEndsAsTheHostsHandlerWould)
{
    TempDir dir;
    std::vector<compose::Source> sources;
    for (const char* name : {"one", "two", "three", "four"}) sources.push_back({name, compose::pattern(24'000'000)});
    dir.write("d.Q57", compose::text_of(compose::destination_of(sources).bytes));
    const auto temporary = [&] {
        for (const std::string& f : dir.files())
            if (f.starts_with("out/.q57-")) return true;
        return false;
    };
    bool held = false;
    e2e::Run r;
    r.program = Q57_BINARY;
    r.args = {"extract", "d.Q57", "out"};
    r.while_running = [&](pid_t pid) {
        if (!wait_until(temporary)) return;
        held = ::kill(pid, SIGSTOP) == 0 && temporary();
        ::kill(pid, SIGINT);
        ::kill(pid, SIGCONT);
    };

    const e2e::Result res = e2e::run(dir, r);

    ASSERT_TRUE(held);
    EXPECT_EQ(res.exit_code, 0x3A) << res.err;
    // The file, removed while q57 held it open, goes with its last handle, which wine's
    // server closes only once it has seen the process end.
    EXPECT_TRUE(wait_until([&] { return !temporary(); })) << "a temporary file is left";
    const std::string data = compose::text_of(compose::pattern(24'000'000));
    for (const std::string& f : dir.files()) {
        if (f == "d.Q57") continue;
        EXPECT_TRUE(dir.read(f) == data) << f;
    }
}

}  // namespace
