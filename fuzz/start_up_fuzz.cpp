// Fuzz driver for the whole program: one input is a set of run settings, a command line
// and a parameter file.
//
// Input: eight bytes of settings (missing bytes count as zero), then the command line up
// to the first line feed (a NUL also ends an argument, as argv cannot hold one), then the
// body of the parameter file "p", which is also standard input, so both "paramin-p" and
// "paramin-" reach it. The settings, each zero for "as normal":
//
//   bytes 0-1  file-size limit: n gives RLIMIT_FSIZE n - 1 bytes (a full disk at that byte)
//   byte  2    stack limit: n gives RLIMIT_STACK of MinStackKiB + n - 1 KiB
//   byte  3    a source shortened while it is read: n picks source (n - 1) mod their count
//   bytes 4-5  the length it is cut to at its first read, taken modulo its size
//   bytes 6-7  heap: n lets n - 1 allocations of the program succeed, the rest fail
//
// Numbers are little-endian. Every run sees the same small tree of sources, laid out once
// before the fork server starts. Each run puts back what the run before it changed: the
// files that run opened for writing are noted in memory shared with the fork server, and
// every entry of the clean tree carries a fixed time stamp (the program never sets one, so
// anything it wrote or created has another). The tree holds a link "full" to /dev/full, a
// destination whose every write fails, and a chain of parameter files deep enough for the
// stack check. The program ends every run
// with _exit, so this suits a fork server (AFL++), not an in-process fuzzer.
//
// "start_up_fuzz --replay INPUT..." runs many inputs, each in a child of its own, and tells
// those that ended by a signal: how the queue is checked under AddressSanitizer and how
// the coverage build replays it.
//
// The program creates whatever destination it is told to, so a run is shut into the work
// directory with chroot where the host allows it (the tree then carries its own device node
// dev/full for the link); where it does not, every "\" and "/" of the input becomes "_", so
// that no name can leave the directory.
//
// Linked with --wrap for read, malloc, open and openat: reads are where a source is shortened, and a
// device (which never ends) reads as ended at once, since reading one without end is the
// program's way and would only show as a hang; the program's heap is where allocations are
// made to fail, as RLIMIT_AS cannot be used beside AddressSanitizer's shadow memory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "converter/job_driver.h"
#include "fuzz/remove_tree.h"
#include "platform/process.h"
#include "support_unit/parameter_list.h"

namespace {

// Larger inputs add nothing but time: every token can become a conversion.
constexpr std::size_t MaxInput = 4096;
constexpr std::size_t SettingsBytes = 8;
// Bounds what one run may write when the input sets no smaller limit.
constexpr rlim_t MaxFileBytes = 1 << 20;
// The smallest stack limit an input may choose: the program must stop with 202, never
// crash, at every limit from here on.
constexpr rlim_t MinStackKiB = 16;
// 1992-10-10 09:05:00 UTC: the stamp of every entry of a clean tree.
constexpr time_t TreeStamp = 718707900;
// A replayed input that runs longer than this counts as a hang.
constexpr unsigned ReplaySeconds = 10;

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

void put_stamp(const char* path)
{
    const struct timespec times[2] = {{TreeStamp, 0}, {TreeStamp, 0}};
    if (::utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW) != 0) give_up(path);
}

void put_file(const char* path, const std::string& bytes)
{
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) give_up(path);
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) give_up(path);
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

// ---- the tree ------------------------------------------------------------------------------

struct TreeEntry {
    const char* path;     // relative to the work directory, parents before children
    mode_t kind;          // S_IFDIR, S_IFREG, S_IFLNK or S_IFCHR
    std::string content;  // a file's bytes, a link's target
    int parent;           // index of the directory holding it; -1 for the work directory
};

// Names with and without the default extension, in either case, in a subdirectory; an
// empty file, a page-sized one and sources of two and four pages; a nested list; the link
// to a full device.
std::vector<TreeEntry> Tree;
// Sources that an input may shorten, as indexes into Tree.
std::vector<int> Shortenable;
constexpr std::size_t ParameterFile = 1;
constexpr int ChainLength = 48;
std::string Chain[ChainLength + 1];  // the chain's paths, which Tree points into  // "p": rewritten by every run

void plan_tree(bool own_devices)
{
    Tree = {
        {".", S_IFDIR, "", -1},
        {"p", S_IFREG, "", 0},
        {"a.QDX", S_IFREG, pattern(3, 1), 0},
        {"b", S_IFREG, pattern(513, 2), 0},
        {"PROG1.QDX", S_IFREG, pattern(512, 3), 0},
        {"c.dat", S_IFREG, "", 0},
        {"f.QDX", S_IFREG, pattern(1700, 5), 0},
        {"full", S_IFLNK, "/dev/full", 0},
        {"d", S_IFDIR, "", 0},
        {"d/e.QDX", S_IFREG, pattern(1001, 4), 8},
        {"d/list", S_IFREG, "a b version-1-2 e\r\n", 8},
    };
    Shortenable.clear();
    for (std::size_t i = 0; i < Tree.size(); ++i)
        if (Tree[i].kind == S_IFREG && Tree[i].content.size() > 1) Shortenable.push_back(static_cast<int>(i));
    // A chain of parameter files, each naming the next: deep nesting from one token.
    int chain = static_cast<int>(Tree.size());
    Tree.push_back({"n", S_IFDIR, "", 0});
    for (int i = 1; i <= ChainLength; ++i) {
        Chain[i] = "n/" + std::to_string(i);
        std::string next = i < ChainLength ? "paramin-n\\" + std::to_string(i + 1) + "\r\n" : "a\r\n";
        Tree.push_back({Chain[i].c_str(), S_IFREG, next, chain});
    }
    if (own_devices) {
        Tree.push_back({"dev", S_IFDIR, "", 0});
        Tree.push_back({"dev/full", S_IFCHR, "", static_cast<int>(Tree.size() - 1)});
    }
}

bool is_clean(const TreeEntry& e)
{
    struct stat st {};
    if (::lstat(e.path, &st) != 0 || (st.st_mode & S_IFMT) != e.kind) return false;
    if (st.st_mtim.tv_sec != TreeStamp || st.st_mtim.tv_nsec != 0) return false;
    switch (e.kind) {
    case S_IFREG: return static_cast<std::size_t>(st.st_size) == e.content.size() && (st.st_mode & 07777) == 0644;
    case S_IFDIR: return (st.st_mode & 07777) == 0755;
    case S_IFLNK: return static_cast<std::size_t>(st.st_size) == e.content.size();
    default: return st.st_rdev == ::makedev(1, 7);
    }
}

// Makes one entry anew; a regular file is rewritten in place, which leaves its directory
// as it was. Returns whether the directory holding it changed.
bool make_entry(const TreeEntry& e)
{
    struct stat st {};
    bool present = ::lstat(e.path, &st) == 0;
    bool reuse = present && (st.st_mode & S_IFMT) == e.kind && (e.kind == S_IFREG || e.kind == S_IFDIR);
    if (present && !reuse) remove_tree(e.path);
    switch (e.kind) {
    case S_IFDIR:
        if (!reuse && ::mkdir(e.path, 0755) != 0) give_up(e.path);
        if (::chmod(e.path, 0755) != 0) give_up(e.path);
        break;
    case S_IFREG:
        put_file(e.path, e.content);
        if (::chmod(e.path, 0644) != 0) give_up(e.path);
        break;
    case S_IFLNK:
        if (::symlink(e.content.c_str(), e.path) != 0) give_up(e.path);
        break;
    default:
        if (::mknod(e.path, S_IFCHR | 0666, ::makedev(1, 7)) != 0) give_up(e.path);
        break;
    }
    if (e.kind != S_IFDIR) put_stamp(e.path);
    return !reuse;
}

bool in_tree(const std::string& path)
{
    for (const TreeEntry& e : Tree)
        if (path == e.path) return true;
    return false;
}

void remove_strangers(const TreeEntry& dir)
{
    DIR* d = ::opendir(dir.path);
    if (d == nullptr) give_up(dir.path);
    std::vector<std::string> strangers;
    std::string prefix = std::strcmp(dir.path, ".") == 0 ? "" : std::string(dir.path) + "/";
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string path = prefix + e->d_name;
        if (!in_tree(path)) strangers.push_back(path);
    }
    ::closedir(d);
    for (const std::string& s : strangers) remove_tree(s);
}

// Puts back whatever the last run changed: the current directory becomes the clean tree.
// One lstat for each entry, and a directory listing where one changed.
void restore_whole_tree()
{
    std::vector<bool> changed(Tree.size(), false);
    for (std::size_t i = 0; i < Tree.size(); ++i) {
        const TreeEntry& e = Tree[i];
        if (i == ParameterFile) continue;
        // A directory's stamp moves when an entry is made or removed in it.
        if (is_clean(e)) continue;
        if (e.kind == S_IFDIR) changed[i] = true;
        if (make_entry(e) && e.parent >= 0) changed[static_cast<std::size_t>(e.parent)] = true;
    }
    for (std::size_t i = 0; i < Tree.size(); ++i)
        if (changed[i]) remove_strangers(Tree[i]);
    for (std::size_t i = Tree.size(); i-- > 0;)
        if (changed[i]) put_stamp(Tree[i].path);
}

// The files the runs open for writing, kept in memory that the fork server shares with
// every run, so that a run puts back only what the one before it may have changed. The
// program changes files only through open and openat (both wrapped).
struct WriteLog {
    bool overflow;  // more paths than fit, or one opened relative to a directory handle
    std::size_t count;
    char paths[16][256];
};
WriteLog* Written = nullptr;

void note_write(const char* path)
{
    if (Written == nullptr) return;
    if (Written->count == std::size(Written->paths) || std::strlen(path) >= sizeof Written->paths[0]) {
        Written->overflow = true;
        return;
    }
    std::strcpy(Written->paths[Written->count++], path);
}

int tree_index(std::string_view path)
{
    for (std::size_t i = 0; i < Tree.size(); ++i)
        if (path == Tree[i].path) return static_cast<int>(i);
    return -1;
}

// A written path as the tree names it: relative, without "." or ".." or empty parts.
// Returns false for one that has them.
bool tree_path(const char* written, std::string& path)
{
    std::string_view p(written);
    while (p.starts_with('/')) p.remove_prefix(1);
    path.assign(p);
    for (std::size_t start = 0;;) {
        std::size_t end = path.find('/', start);
        std::string_view part = std::string_view(path).substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Puts back only what the written paths name: a tree entry is made anew when it changed,
// anything else that a run created is removed. Returns false when that cannot be sure of
// the whole tree.
bool restore_written()
{
    if (Written == nullptr || Written->overflow) return false;
    std::vector<bool> changed(Tree.size(), false);
    for (std::size_t k = 0; k < Written->count; ++k) {
        std::string path;
        if (!tree_path(Written->paths[k], path)) return false;
        if (int i = tree_index(path); i >= 0) {
            if (static_cast<std::size_t>(i) != ParameterFile && !is_clean(Tree[static_cast<std::size_t>(i)]))
                make_entry(Tree[static_cast<std::size_t>(i)]);
            continue;
        }
        std::size_t slash = path.rfind('/');
        int parent = tree_index(slash == std::string::npos ? "." : std::string_view(path).substr(0, slash));
        if (parent < 0 || Tree[static_cast<std::size_t>(parent)].kind != S_IFDIR) return false;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) || ::unlink(path.c_str()) != 0) return false;
        changed[static_cast<std::size_t>(parent)] = true;
    }
    for (std::size_t i = Tree.size(); i-- > 0;)
        if (changed[i]) put_stamp(Tree[i].path);
    // Every directory clean again means nothing else was made or removed.
    for (const TreeEntry& e : Tree)
        if (e.kind == S_IFDIR && !is_clean(e)) return false;
    return true;
}

void restore_tree()
{
    if (!restore_written()) restore_whole_tree();
    if (Written != nullptr) {
        Written->overflow = false;
        Written->count = 0;
    }
}

void lay_out(const std::string& dir)
{
    remove_tree(dir);
    if (::mkdir(dir.c_str(), 0755) != 0) give_up(dir.c_str());
    if (::chdir(dir.c_str()) != 0) give_up(dir.c_str());
    for (const TreeEntry& e : Tree) make_entry(e);
    for (std::size_t i = Tree.size(); i-- > 0;)
        if (Tree[i].kind == S_IFDIR) put_stamp(Tree[i].path);
}

std::string work_directory()
{
    if (const char* given = std::getenv("DIROZEVI_FUZZ_DIR"); given != nullptr && *given != '\0') return given;
    std::string dir = "/tmp/dirozevi-fuzz-" + std::to_string(::getuid());
    return dir;
}

// A device node works only where the host lets this process make one and the file system
// allows devices; the link then leads to it inside the chroot.
bool can_make_devices(const std::string& dir)
{
    std::string probe = dir + ".probe";
    ::unlink(probe.c_str());
    if (::mknod(probe.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) return false;
    int fd = ::open(probe.c_str(), O_WRONLY | O_CLOEXEC);
    ::unlink(probe.c_str());
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// ---- the settings --------------------------------------------------------------------------

struct Settings {
    rlim_t file_limit = MaxFileBytes;
    rlim_t stack_limit = RLIM_INFINITY;  // as inherited
    int shortened = -1;                  // index into Tree
    std::uint16_t cut_length = 0;
    long allocations = -1;  // unbounded
};

unsigned byte_at(const std::string& s, std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; }

unsigned word_at(const std::string& s, std::size_t i) { return byte_at(s, i) | byte_at(s, i + 1) << 8; }

Settings take_settings(const std::string& input)
{
    Settings s;
    if (unsigned n = word_at(input, 0)) s.file_limit = n - 1;
    if (unsigned n = byte_at(input, 2)) s.stack_limit = (MinStackKiB + n - 1) * 1024;
    if (unsigned n = byte_at(input, 3)) s.shortened = Shortenable[(n - 1) % Shortenable.size()];
    s.cut_length = static_cast<std::uint16_t>(word_at(input, 4));
    if (unsigned n = word_at(input, 6)) s.allocations = static_cast<long>(n) - 1;
    return s;
}

// What the wrappers act on; set once the program is about to start.
struct {
    bool running = false;
    bool cut_pending = false;
    dev_t cut_device = 0;
    ino_t cut_inode = 0;
    const char* cut_path = nullptr;
    off_t cut_length = 0;
    long allocations_left = -1;
} Faults;

void arm_faults(const Settings& s)
{
    if (s.shortened >= 0) {
        const TreeEntry& e = Tree[static_cast<std::size_t>(s.shortened)];
        struct stat st {};
        if (::stat(e.path, &st) == 0 && st.st_size > 0) {
            Faults.cut_pending = true;
            Faults.cut_device = st.st_dev;
            Faults.cut_inode = st.st_ino;
            Faults.cut_path = e.path;
            Faults.cut_length = static_cast<off_t>(s.cut_length % static_cast<std::uint64_t>(st.st_size));
        }
    }
    Faults.allocations_left = s.allocations;
    Faults.running = true;
}

// Lowers the soft limit only, so that the coverage build can lift it again at the end.
void lower_limit(int resource, rlim_t value)
{
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0) return;
    if (limit.rlim_max != RLIM_INFINITY && value > limit.rlim_max) value = limit.rlim_max;
    limit.rlim_cur = value;
    ::setrlimit(resource, &limit);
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

extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t count);
int __real_open(const char* path, int flags, ...);
int __real_openat(int dir, const char* path, int flags, ...);

// The mode argument is there only when the flags create a file.
#define TAKE_MODE(flags, mode)             \
    mode_t mode = 0;                       \
    if ((flags) & (O_CREAT | O_TMPFILE)) { \
        va_list args;                      \
        va_start(args, flags);             \
        mode = va_arg(args, mode_t);       \
        va_end(args);                      \
    }

int __wrap_open(const char* path, int flags, ...)
{
    TAKE_MODE(flags, mode)
    if (Faults.running && (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC))) note_write(path);
    return __real_open(path, flags, mode);
}

int __wrap_openat(int dir, const char* path, int flags, ...)
{
    TAKE_MODE(flags, mode)
    if (Faults.running && (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC))) {
        if (dir == AT_FDCWD || path[0] == '/') note_write(path);
        else if (Written != nullptr) Written->overflow = true;
    }
    return __real_openat(dir, path, flags, mode);
}
void* __real_malloc(size_t size);

ssize_t __wrap_read(int fd, void* buffer, size_t count)
{
    if (Faults.running) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            if (S_ISCHR(st.st_mode)) return 0;
            if (Faults.cut_pending && st.st_ino == Faults.cut_inode && st.st_dev == Faults.cut_device) {
                Faults.cut_pending = false;
                note_write(Faults.cut_path);
                ::truncate(Faults.cut_path, Faults.cut_length);
            }
        }
    }
    return __real_read(fd, buffer, count);
}

void* __wrap_malloc(size_t size)
{
    if (Faults.running && Faults.allocations_left >= 0) {
        if (Faults.allocations_left == 0) return nullptr;
        --Faults.allocations_left;
    }
    return __real_malloc(size);
}
}

#ifdef DIROZEVI_FUZZ_COVERAGE
// The coverage build writes its profile at the program's _exit, into a file of the
// directory DIROZEVI_FUZZ_PROFILE opened before the chroot, with the faults and the
// file-size limit of the run lifted.
static FILE* Profile = nullptr;

extern "C" {
int __llvm_profile_write_file(void);
void __llvm_profile_set_file_object(FILE* file, int merge);
[[noreturn]] void __real__exit(int status);
[[noreturn]] void __wrap__exit(int status)
{
    Faults.running = false;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (Profile != nullptr) {
        __llvm_profile_write_file();
        std::fflush(Profile);
    }
    __real__exit(status);
}
}
#endif

namespace {

// One run of the program on one input, in the laid-out tree. Never returns.
[[noreturn]] void run_once(const char* input_path, char* program_name, bool confined)
{
    std::string input = read_input(input_path);
    Settings settings = take_settings(input);
    input.erase(0, std::min(input.size(), SettingsBytes));
    std::size_t newline = input.find('\n');
    std::string line = input.substr(0, newline);
    std::string body = newline == std::string::npos ? std::string() : input.substr(newline + 1);

#ifdef DIROZEVI_FUZZ_COVERAGE
    if (const char* profiles = std::getenv("DIROZEVI_FUZZ_PROFILE")) {
        std::string path = std::string(profiles) + "/" + std::to_string(::getpid()) + ".profraw";
        Profile = std::fopen(path.c_str(), "wb");
        if (Profile == nullptr) give_up(path.c_str());
        __llvm_profile_set_file_object(Profile, 0);
    }
#endif

    // Inside the chroot the paths the last run wrote name the same entries as they did.
    if (confined && (::chroot(".") != 0 || ::chdir("/") != 0)) give_up("chroot");
    restore_tree();
    if (!confined) {
        for (std::string* s : {&line, &body})
            for (char& c : *s)
                if (c == '\\' || c == '/') c = '_';
    }
    put_file("p", body);
    put_stamp("p");

    int in = ::open("p", O_RDONLY);
    if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) give_up("p");
    if (in != STDIN_FILENO) ::close(in);
    lower_limit(RLIMIT_FSIZE, settings.file_limit);
    if (settings.stack_limit != RLIM_INFINITY) lower_limit(RLIMIT_STACK, settings.stack_limit);

    // The program keeps views into argv for the whole process.
    static std::vector<std::string> words = split_words(line);
    static std::vector<char*> args;
    args.push_back(program_name);
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);

    arm_faults(settings);
    platform_start(static_cast<int>(args.size() - 1), args.data());
    collect_parameters();
    run_job();
}

// Runs every input named (a directory stands for the files in it) in a child of its own,
// with console output dropped; tells each one that ended by a signal, a sanitizer's abort
// or the time limit among them. Returns the number of those.
int replay(const std::vector<std::string>& paths, char* program_name, bool confined)
{
    std::vector<std::string> inputs;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (DIR* d = ::opendir(path.c_str())) {
                while (dirent* e = ::readdir(d))
                    if (e->d_name[0] != '.' && std::strcmp(e->d_name, "README.txt") != 0)
                        inputs.push_back(path + "/" + e->d_name);
                ::closedir(d);
            }
        } else {
            inputs.push_back(path);
        }
    }
    int bad = 0;
    for (const std::string& input : inputs) {
        pid_t child = ::fork();
        if (child < 0) give_up("fork");
        if (child == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::alarm(ReplaySeconds);
            run_once(input.c_str(), program_name, confined);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status)) {
            std::fprintf(stderr, "start_up_fuzz: %s: ended by signal %d\n", input.c_str(), WTERMSIG(status));
            ++bad;
        }
    }
    std::fprintf(stderr, "start_up_fuzz: replayed %zu inputs, %d ended by a signal\n", inputs.size(), bad);
    return bad;
}

}  // namespace

int main(int argc, char** argv)
{
    bool replaying = argc >= 3 && std::strcmp(argv[1], "--replay") == 0;
    if (argc != 2 && !replaying) {
        std::fprintf(stderr, "usage: start_up_fuzz INPUT-FILE\n       start_up_fuzz --replay INPUT...\n");
        return 2;
    }
    // Inputs are named from here (afl-fuzz writes its file only later); the runs start in
    // the work directory.
    char* here = ::getcwd(nullptr, 0);
    if (here == nullptr) give_up("getcwd");
    std::vector<std::string> named;
    for (int i = replaying ? 2 : 1; i < argc; ++i)
        named.push_back(argv[i][0] == '/' ? std::string(argv[i]) : std::string(here) + "/" + argv[i]);
    std::free(here);
    std::string dir = work_directory();
    bool confined = ::getuid() == 0 && can_make_devices(dir);
    plan_tree(confined);
    lay_out(dir);
    void* shared = ::mmap(nullptr, sizeof(WriteLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) give_up("mmap");
    Written = static_cast<WriteLog*>(shared);
    if (replaying) return replay(named, argv[0], confined) == 0 ? 0 : 1;

#ifdef __AFL_HAVE_MANUAL_CONTROL
    __AFL_INIT();
#endif
    run_once(named[0].c_str(), argv[0], confined);
}
