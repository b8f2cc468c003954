// Fuzz driver for the whole program: one input is a command line and a parameter file.
//
// Input: the bytes up to the first line feed are the command line (a NUL also ends an
// argument, as argv cannot hold one); the rest is the body of the parameter file "p",
// which is also standard input, so both "paramin-p" and "paramin-" reach it. Every run
// starts from the same small tree of sources in a work directory of its own, then runs
// the program's start-up exactly as main does. The program ends every run with _exit, so
// this suits a fork server (AFL++), not an in-process fuzzer.
//
// The program creates whatever destination it is told to, so a run is shut into the work
// directory with chroot where the host allows it; where it does not, every "\" and "/"
// of the input becomes "_", so that no name can leave the directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "converter/job_driver.h"
#include "platform/process.h"
#include "support_unit/parameter_list.h"

namespace {

// Larger inputs add nothing but time: every token can become a conversion.
constexpr std::size_t MaxInput = 4096;
// Bounds what one run may write, and makes a full disk one of the paths explored.
constexpr rlim_t MaxFileBytes = 1 << 20;

[[noreturn]] void give_up(const char* what)
{
    std::fprintf(stderr, "start_up_fuzz: %s: %s\n", what, std::strerror(errno));
    std::_Exit(2);
}

std::string read_input(const char* path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) give_up(path);
    std::string bytes(MaxInput, '\0');
    std::size_t done = 0;
    while (done < MaxInput) {
        ssize_t n = ::read(fd, bytes.data() + done, MaxInput - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) give_up(path);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

void remove_tree(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                remove_tree(path + "/" + e->d_name);
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

void put_file(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) give_up(path.c_str());
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        give_up(path.c_str());
    ::close(fd);
}

std::string pattern(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

// The same tree for every run: names with and without the default extension, in either
// case, in a subdirectory, an empty file and a page-sized one.
void lay_out(const std::string& dir, const std::string& body)
{
    remove_tree(dir);
    if (::mkdir(dir.c_str(), 0755) != 0) give_up(dir.c_str());
    put_file(dir + "/a.QDX", pattern(3, 1));
    put_file(dir + "/b", pattern(513, 2));
    put_file(dir + "/PROG1.QDX", pattern(512, 3));
    put_file(dir + "/c.dat", "");
    if (::mkdir((dir + "/d").c_str(), 0755) != 0) give_up(dir.c_str());
    put_file(dir + "/d/e.QDX", pattern(1001, 4));
    put_file(dir + "/d/list", "a b version-1-2 e\r\n");
    put_file(dir + "/p", body);
}

std::string work_directory()
{
    if (const char* given = std::getenv("DIROZEVI_FUZZ_DIR"); given != nullptr && *given != '\0')
        return given;
    std::string dir = "/tmp/dirozevi-fuzz-" + std::to_string(::getuid());
    return dir;
}

std::vector<std::string> split_words(const std::string& line)
{
    std::vector<std::string> words(1);
    for (char c : line) {
        if (c == '\0') words.emplace_back();
        else words.back() += c;
    }
    return words;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: start_up_fuzz INPUT-FILE\n");
        return 2;
    }
    std::string input = read_input(argv[1]);
    std::size_t newline = input.find('\n');
    std::string line = input.substr(0, newline);
    std::string body = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    std::string dir = work_directory();
    lay_out(dir, body);
    if (::chdir(dir.c_str()) != 0) give_up(dir.c_str());
    if (::chroot(".") == 0) {
        if (::chdir("/") != 0) give_up("chdir");
    } else {
        for (std::string* s : {&line, &body})
            for (char& c : *s)
                if (c == '\\' || c == '/') c = '_';
        put_file("p", body);
    }

    int in = ::open("p", O_RDONLY);
    if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) give_up("p");
    if (in != STDIN_FILENO) ::close(in);
    struct rlimit limit {MaxFileBytes, MaxFileBytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);

    // The program keeps views into argv for the whole process.
    static std::vector<std::string> words = split_words(line);
    static std::vector<char*> args;
    args.push_back(argv[0]);
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);

    platform_start(static_cast<int>(args.size() - 1), args.data());
    collect_parameters();
    run_job();
}
