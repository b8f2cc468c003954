// Fuzz target for q57's command line under libFuzzer: the first byte of an input picks a
// command line, the rest is the FILE it reads. Each input runs the program's own q57_main
// in process.
//
// First byte: bits 0-1 the command (list, verify, extract, or bits 4-5 pick one of --help,
// --version, an unknown command, a command without FILE); bit 2 --json for list, --force
// for extract; bit 3 --strip-pad; bit 4 DIR given for extract; bit 5 "--" before the
// operands; bit 6 one operand too many; bit 7 an unknown option.
//
// Every run works in a scratch directory: FILE is "../in", and DIR (given or the current
// directory) is "out", which holds before each run a second name (hard link) of a file
// outside it, a symbolic link to a file outside it, a directory and a FIFO, under names
// that entries of the seeds carry. q57 must end with 0, 1 or 2, leave FILE as it was and
// never change a file outside DIR through either link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/remove_tree.h"
#include "q57/q57.h"

namespace {

const std::string CanaryText = "outside DIR: never written\n";
const std::string LinkedText = "outside DIR, and in it by a second name: never written\n";
std::string Scratch;

[[noreturn]] void give_up(const std::string& what)
{
    std::perror(("q57_cli_fuzz: " + what).c_str());
    std::abort();
}

void put_file(const std::string& path, const void* bytes, std::size_t n)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) give_up(path);
    if (n != 0 && ::write(fd, bytes, n) != static_cast<ssize_t>(n)) give_up(path);
    ::close(fd);
}

std::string file_text(const std::string& path)
{
    std::string s;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "(gone)";
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) s.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

// DIR as each run finds it: what an extraction may meet under an entry's name.
void lay_out_output()
{
    std::string out = Scratch + "/out";
    remove_tree(out);
    if (::mkdir(out.c_str(), 0755) != 0) give_up(out);
    put_file(Scratch + "/linked", LinkedText.data(), LinkedText.size());
    if (::link((Scratch + "/linked").c_str(), (out + "/aQDX").c_str()) != 0) give_up(out);
    if (::symlink("../canary", (out + "/bQDX").c_str()) != 0) give_up(out);
    if (::mkdir((out + "/prog1QDX").c_str(), 0755) != 0) give_up(out);
    if (::mkfifo((out + "/xyzQDX").c_str(), 0644) != 0) give_up(out);
}

std::vector<std::string> command_line(unsigned char pick)
{
    std::vector<std::string> args{"q57"};
    switch (pick & 3) {
    case 0: args.emplace_back("list"); break;
    case 1: args.emplace_back("verify"); break;
    case 2: args.emplace_back("extract"); break;
    default:
        switch (pick >> 4 & 3) {
        case 0: return {"q57", "--help"};
        case 1: return {"q57", "--version"};
        case 2: return {"q57", "dump", "../in"};
        default: return {"q57", "list", "--json"};
        }
    }
    if (pick & 4) args.emplace_back((pick & 3) == 0 ? "--json" : "--force");
    if (pick & 8) args.emplace_back("--strip-pad");
    if (pick & 128) args.emplace_back("--verbose");
    if (pick & 32) args.emplace_back("--");
    args.emplace_back("../in");
    if ((pick & 3) == 2 && (pick & 16)) args.emplace_back(".");
    if (pick & 64) args.emplace_back("../out");
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* base = std::getenv("DIROZEVI_FUZZ_DIR");
    Scratch = std::string(base != nullptr && *base != '\0' ? base : "/tmp/dirozevi-fuzz") + "-q57-" +
              std::to_string(::getpid());
    remove_tree(Scratch);
    if (::mkdir(Scratch.c_str(), 0755) != 0) give_up(Scratch);
    put_file(Scratch + "/canary", CanaryText.data(), CanaryText.size());
    lay_out_output();
    if (::chdir((Scratch + "/out").c_str()) != 0) give_up(Scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    put_file(Scratch + "/in", file.data(), file.size());
    lay_out_output();
    if (::chdir((Scratch + "/out").c_str()) != 0) give_up(Scratch);

    std::vector<std::string> words = command_line(data[0]);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int status = q57_main(static_cast<int>(words.size()), argv.data());

    if (status < 0 || status > 2) __builtin_trap();
    if (file_text(Scratch + "/in") != file) __builtin_trap();
    if (file_text(Scratch + "/canary") != CanaryText) __builtin_trap();
    if (file_text(Scratch + "/linked") != LinkedText) __builtin_trap();
    return 0;
}
