/*
 * Runs a program as a child process under controlled conditions and collects its output, exit
 * status or fatal signal for end-to-end tests, alongside scratch directories and byte-level
 * comparison helpers. A run prepares every descriptor, string and limit before fork, so the child
 * only has to make system calls until execve. The parent then learns from a close-on-exec pipe
 * whether the program started, feeds stdin and drains both outputs in one poll loop, enforces the
 * timeout, and reaps the child last. Most problems with the setup are recorded as test failures
 * and not thrown, so callers get a result back even then.
 */
#include "e2e/harness.h"

#include <dirent.h>
#include <grp.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

// Both the preload in child_environment and the probe in have_faketime use this path, so the two
// cannot disagree.
constexpr const char* faketime_library =
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

std::string error_text(int err) { return std::strerror(err); }

// Sole owner of one descriptor, with -1 meaning none. It can be neither copied nor moved, so
// helpers fill an existing object by reference.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The old descriptor is closed before the new one is stored, so never pass in the number
    // already held. Called without an argument it closes early, which run uses to signal end of
    // file to the other side.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Keeps our descriptors clear of 0..2, so the child's dup2 calls onto the
// standard numbers can never overwrite one another's sources.
int above_stdio(int fd) {
    // A negative value passes through, so a failed open is still seen by the caller's valid()
    // check. If the test process runs with stdin closed, open may return 0, and that is moved to
    // the lowest free number from 3 up.
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// The close-on-exec flag matters beyond tidiness: a successful execve closes the child's end of
// the report pipe, and that end of file is how run knows the program started.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(above_stdio(fds[0]));
    write_end.reset(above_stdio(fds[1]));
    return read_end.valid() && write_end.valid();
}

// Gives the owner full access to each directory in the tree, so a mode such as 0500 becomes 0700
// and its entries can be listed and unlinked. The mode changes before the listing, which could
// fail otherwise. lstat keeps symlinks from being followed, so directories outside the tree are
// not touched.
void make_removable(const std::filesystem::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    ::chmod(p.c_str(), (st.st_mode & 07777) | S_IRWXU);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end;
         it.increment(ec))
        make_removable(it->path());
}

// Errors are dropped because the callers' own open, symlink or mkfifo then fails and reports the
// path.
void create_parent(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
}

// TZ is process-wide state, so switching it must not interleave.
std::mutex tz_mutex;

// The tm is taken by value because timegm and mktime normalize it in place. UTC needs no change of
// TZ and so skips the lock.
std::time_t local_to_epoch(std::tm tm, const char* tz) {
    if (std::strcmp(tz, "UTC") == 0) return ::timegm(&tm);
    std::lock_guard lock(tz_mutex);
    const char* old = std::getenv("TZ");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    const std::optional<std::string> saved =
        old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TZ", tz, 1);
    ::tzset();
    // Lets mktime work out daylight saving from the zone's rules. With 0, noon in July in
    // Europe/Berlin would be read as standard time and give 11:00 UTC instead of 10:00.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (saved)
        ::setenv("TZ", saved->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    return t;
}

// An ordered list with unique keys: setting a key again replaces its value in place, so entries()
// cannot yield the same variable twice.
class Environment {
public:
    void set(std::string_view key, std::string_view value) {
        for (auto& [k, v] : vars_)
            if (k == key) {
                v = value;
                return;
            }
        vars_.emplace_back(key, value);
    }
    // The pointer refers into vars_, so a later set may invalidate it; null means the key is
    // absent.
    const std::string* get(std::string_view key) const {
        for (const auto& [k, v] : vars_)
            if (k == key) return &v;
        return nullptr;
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& [k, v] : vars_) out.push_back(k + "=" + v);
        return out;
    }

private:
    std::vector<std::pair<std::string, std::string>> vars_;
};

// Starts from nothing instead of the test process's environment, so stray variables cannot change
// results. The order of the steps is the precedence: the caller's variables come after the
// defaults and override them, PATH and TZ included.
Environment child_environment(const Run& how) {
    Environment env;
    env.set("PATH", "/usr/bin:/bin");
    env.set("TZ", "UTC");
    // Lets a sanitized build be tuned from the outside as usual.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.set(name, value);
    if (!how.faketime.empty()) {
        env.set("LD_PRELOAD", faketime_library);
        env.set("FAKETIME", how.faketime);
        // Keeps libfaketime from shifting file timestamps, so the program sees the times that
        // set_mtime stored.
        env.set("NO_FAKE_STAT", "1");
    }
    for (const auto& [k, v] : how.env) env.set(k, v);
    if (!how.faketime.empty()) {
        // The preloaded library precedes the sanitizer runtime, which ASan
        // would otherwise refuse to start with.
        const std::string* old = env.get("ASAN_OPTIONS");
        // Appended after the caller's variables so that their options survive: "halt_on_error=1"
        // becomes "halt_on_error=1:verify_asan_link_order=0". The new string is complete before
        // set overwrites the one that old points to.
        env.set("ASAN_OPTIONS", (old && !old->empty() ? *old + ":" : std::string()) +
                                    "verify_asan_link_order=0");
    }
    return env;
}

// The result points into the given strings, which must stay alive and unmodified until execve has
// used them. The closing null is the terminator execve requires.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

struct Limit {
    int resource;
    rlimit value;
};

// Works out the limits before fork, leaving only setrlimit for the child. The hard limit is kept
// unless the wanted soft limit exceeds it: soft 64 under hard 4096 gives 64/4096, while soft 100
// under hard 50 gives 100/100, which needs privilege to apply.
std::vector<Limit> child_limits(const Run& how) {
    std::vector<Limit> out;
    const auto add = [&](int resource, const std::optional<rlim_t>& soft) {
        if (!soft) return;
        rlimit current{};
        ::getrlimit(resource, &current);
        const rlim_t hard = current.rlim_max == RLIM_INFINITY
                                ? RLIM_INFINITY
                                : std::max(current.rlim_max, *soft);
        out.push_back({resource, rlimit{*soft, hard}});
    };
    add(RLIMIT_FSIZE, how.fsize);
    add(RLIMIT_NOFILE, how.nofile);
    add(RLIMIT_AS, how.as);
    add(RLIMIT_STACK, how.stack);
    return out;
}

// What the child reports through the exec pipe when it cannot start.
struct StartFailure {
    // Index into stage_names.
    int stage;
    int error;
};
// The order must match the numbers child_main passes to fail. The last entry also stands for
// setgroups and setgid.
constexpr const char* stage_names[] = {"chdir", "setrlimit", "execve", "setuid"};

// Borrowed numbers; the UniqueFd objects in run remain the owners.
struct ChildFds {
    int in = -1;   // -1: close fd 0
    int out = -1;  // -1: close fd 1
    int err = -1;
    bool tty = false;
    int report = -1;
};

// Between fork and exec only async-signal-safe calls are allowed, since
// other threads of the test process may hold locks.
[[noreturn]] void child_main(const ChildFds& fds, const char* cwd,
                             const std::vector<Limit>& limits, bool drop_root, char* const* argv,
                             char* const* envp) {
    // errno is captured before anything can change it. The struct is far smaller than a pipe's
    // atomic write size, so the parent reads it whole or not at all. _exit skips the exit handlers
    // and stdio buffers copied from the test process, which would otherwise run or be flushed
    // twice.
    const auto fail = [&](int stage) {
        const StartFailure f{stage, errno};
        [[maybe_unused]] const ssize_t n = ::write(fds.report, &f, sizeof f);
        ::_exit(127);
    };
    // Own session: a timeout can kill the whole group, and a pty slave can
    // become the controlling terminal.
    ::setsid();
    // Works only for a session leader without a terminal, hence after setsid.
    if (fds.tty) ::ioctl(fds.out, TIOCSCTTY, 0);
    // dup2 clears close-on-exec on the copy, so 0, 1 and 2 survive execve while the numbers they
    // came from are closed by it.
    if (fds.in >= 0)
        ::dup2(fds.in, 0);
    else
        ::close(0);
    if (fds.out >= 0)
        ::dup2(fds.out, 1);
    else
        ::close(1);
    ::dup2(fds.err, 2);
    // Descriptors leaked by the test process without CLOEXEC stay out of the child.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

    // execve resets caught signals by itself, but ignored ones stay ignored and the blocked mask
    // is inherited, so both are cleared here. The calls for SIGKILL and SIGSTOP fail, which does
    // no harm.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::chdir(cwd) != 0) fail(0);
    // Applied before root is dropped, since raising a hard limit needs that privilege.
    for (const Limit& l : limits)
        if (::setrlimit(l.resource, &l.value) != 0) fail(1);
    // The user id goes last: after it changes, the process may no longer change its groups.
    if (drop_root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) fail(3);
    ::execve(argv[0], argv, envp);
    fail(2);
    ::_exit(127);
}

// Writes to a pipe the child has closed must yield EPIPE here, not kill the
// test process; blocking per thread keeps other threads unaffected.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &set_, &old_);
        sigset_t pending;
        ::sigpending(&pending);
        // Remembers a SIGPIPE that was already waiting, so the destructor does not swallow one
        // that this object did not cause.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlocked() {
        sigset_t pending;
        ::sigpending(&pending);
        if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            // A zero timeout takes the pending signal without waiting. This must happen before the
            // old mask returns, or the signal would be delivered at that moment.
            const timespec zero{0, 0};
            ::sigtimedwait(&set_, nullptr, &zero);
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t set_{}, old_{};
    bool was_pending_ = false;
};

// Does a single read per call, so it should follow a poll that reported the descriptor. Closing at
// end of file also takes the descriptor out of run's poll set and lets its loop finish.
bool drain(UniqueFd& fd, std::string& into) {
    char buf[65536];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    fd.reset();  // EOF, or EIO once a pty slave is gone
    return false;
}

// WNOWAIT leaves the child unreaped, so its pid stays reserved and the later waitpid still gets
// the status. With WNOHANG and no exit yet, waitid succeeds too; only the zero si_pid tells the
// cases apart.
bool child_exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
}

// The base only shifts the printed offsets, so a slice can be shown with its place in the whole. A
// short last line is padded to keep the text column aligned.
std::string hex_dump_at(std::string_view bytes, std::size_t base) {
    std::string out;
    char buf[16];
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        std::snprintf(buf, sizeof buf, "%08zx ", base + line);
        out += buf;
        for (std::size_t i = 0; i < 16; ++i) {
            if (i == 8) out += ' ';
            if (line + i < bytes.size()) {
                // Without the cast, a byte such as 0xff could be sign-extended and print as
                // ffffffff.
                std::snprintf(buf, sizeof buf, " %02x",
                              static_cast<unsigned char>(bytes[line + i]));
                out += buf;
            } else {
                out += "   ";
            }
        }
        out += "  |";
        for (std::size_t i = line; i < std::min(line + 16, bytes.size()); ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.';
        }
        out += "|\n";
    }
    return out;
}

}  // namespace

TempDir::TempDir() {
    std::error_code made;
    // An error here is ignored because mkdtemp then fails and throws with the path.
    std::filesystem::create_directories(DIROZEVI_TEST_WORK_DIR, made);
    std::string pattern = DIROZEVI_TEST_WORK_DIR "/dirozevi-e2e-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp " + pattern + ": " + error_text(errno));
    // Canonical, so paths the program prints match the ones tests build.
    char* real = ::realpath(pattern.c_str(), nullptr);
    path_ = real ? real : pattern;
    std::free(real);
}

// Permissions are opened up first, so directories a test made unreadable can still be deleted.
// Errors are discarded because a destructor must not throw.
TempDir::~TempDir() {
    make_removable(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Plain concatenation, so even a name with a leading slash is joined below the directory, unlike
// with the path operator, which would replace it.
std::string TempDir::file(std::string_view rel) const {
    if (rel.empty()) return path_;
    return path_ + "/" + std::string(rel);
}

// Creates missing parent directories and replaces existing content. Failures are recorded and the
// call returns, so the test goes on.
void TempDir::write(std::string_view rel, std::string_view bytes) const {
    const std::string p = file(rel);
    create_parent(p);
    UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        ADD_FAILURE() << "cannot create " << p << ": " << error_text(errno);
        return;
    }
    // write may accept only part of the data, so the accepted prefix is dropped and the rest
    // retried.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "cannot write " << p << ": " << error_text(errno);
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Returns an empty string on failure as well as for an empty file; only the recorded test failure
// tells them apart.
std::string TempDir::read(std::string_view rel) const {
    const std::string p = file(rel);
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        ADD_FAILURE() << "cannot open " << p << ": " << error_text(errno);
        return {};
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ADD_FAILURE() << "cannot read " << p << ": " << error_text(errno);
            return {};
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// lstat looks at the entry itself, so a dangling symlink counts as existing.
bool TempDir::exists(std::string_view rel) const {
    struct stat st;
    return ::lstat(file(rel).c_str(), &st) == 0;
}

// Lists paths relative to the root, such as "a/b.txt" without "a" itself, so empty directories
// leave no trace. is_directory follows links, so a symlink to a directory is neither listed nor
// entered.
std::set<std::string> TempDir::files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_))
        if (!e.is_directory()) names.insert(e.path().lexically_relative(path_).string());
    return names;
}

void TempDir::mkdir(std::string_view rel) const {
    std::error_code ec;
    std::filesystem::create_directories(file(rel), ec);
    if (ec) ADD_FAILURE() << "cannot create directory " << file(rel) << ": " << ec.message();
}

void TempDir::set_mtime(std::string_view rel, int year, int month, int day, int hour,
                        int minute, int second, const char* tz) const {
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // The first slot is the access time, left as it is; the second is the modification time, with
    // whole seconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {local_to_epoch(tm, tz), 0}};
    if (::utimensat(AT_FDCWD, file(rel).c_str(), times, 0) != 0)
        ADD_FAILURE() << "cannot set mtime of " << file(rel) << ": " << error_text(errno);
}

void TempDir::chmod(std::string_view rel, mode_t mode) const {
    if (::chmod(file(rel).c_str(), mode) != 0)
        ADD_FAILURE() << "cannot chmod " << file(rel) << ": " << error_text(errno);
}

// The target is stored as given, not resolved against the directory, so it may be relative or
// dangling.
void TempDir::symlink(std::string_view target, std::string_view rel) const {
    const std::string p = file(rel);
    create_parent(p);
    if (::symlink(std::string(target).c_str(), p.c_str()) != 0)
        ADD_FAILURE() << "cannot create symlink " << p << ": " << error_text(errno);
}

void TempDir::mkfifo(std::string_view rel) const {
    const std::string p = file(rel);
    create_parent(p);
    if (::mkfifo(p.c_str(), 0644) != 0)
        ADD_FAILURE() << "cannot create fifo " << p << ": " << error_text(errno);
}

std::string random_bytes(std::size_t n, std::uint32_t seed) {
    // splitmix64: fixed output for a seed, whatever the standard library.
    std::uint64_t state = seed;
    std::string out(n, '\0');
    // Each step yields eight bytes, lowest first by shifting, so the host's byte order has no
    // effect. For n = 10 the second step supplies just two bytes, and a shorter output is a prefix
    // of a longer one with the same seed.
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        for (std::size_t j = i; j < std::min(n, i + 8); ++j, z >>= 8)
            out[j] = static_cast<char>(static_cast<unsigned char>(z & 0xff));
    }
    return out;
}

// Blocks until the child has exited and its outputs are closed, or the timeout path gives up.
// Failures before or at fork return the default result.
Result run(const TempDir& dir, const Run& how) {
    Result result;
    if (how.stdout_is_tty && how.out != Run::Out::Capture) {
        ADD_FAILURE() << "stdout_is_tty needs Out::Capture";
        return result;
    }

    // Declared together so that each early return closes whatever was opened. With stdin_closed,
    // in_r stays invalid and its -1 tells child_main to close fd 0.
    UniqueFd in_r, in_w, out_r, out_w, err_r, err_w, report_r, report_w;
    if ((!how.stdin_closed && !make_pipe(in_r, in_w)) || !make_pipe(err_r, err_w) ||
        !make_pipe(report_r, report_w)) {
        ADD_FAILURE() << "pipe: " << error_text(errno);
        return result;
    }
    ChildFds fds;
    fds.in = in_r.get();
    fds.err = err_w.get();
    fds.report = report_w.get();
    switch (how.out) {
    case Run::Out::Capture:
        if (how.stdout_is_tty) {
            // O_NOCTTY keeps the terminal from attaching to the test process. The slave can be
            // opened only after grantpt and unlockpt.
            out_r.reset(above_stdio(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)));
            const char* name = out_r.valid() && ::grantpt(out_r.get()) == 0 &&
                                       ::unlockpt(out_r.get()) == 0
                                   ? ::ptsname(out_r.get())
                                   : nullptr;
            if (name) out_w.reset(above_stdio(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)));
            termios raw{};
            if (!out_w.valid() || ::tcgetattr(out_w.get(), &raw) != 0) {
                ADD_FAILURE() << "pseudo-terminal: " << error_text(errno);
                return result;
            }
            // No newline translation: tests see exactly the bytes written.
            ::cfmakeraw(&raw);
            ::tcsetattr(out_w.get(), TCSANOW, &raw);
            fds.tty = true;
        } else if (!make_pipe(out_r, out_w)) {
            ADD_FAILURE() << "pipe: " << error_text(errno);
            return result;
        }
        fds.out = out_w.get();
        break;
    case Run::Out::DevFull:
        // Each write to this device fails with ENOSPC. out_r stays invalid, so the loop below does
        // not wait for output.
        out_w.reset(above_stdio(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
        if (!out_w.valid()) {
            ADD_FAILURE() << "/dev/full: " << error_text(errno);
            return result;
        }
        fds.out = out_w.get();
        break;
    case Run::Out::Closed:
        break;
    case Run::Out::BrokenPipe:
        if (!make_pipe(out_r, out_w)) {
            ADD_FAILURE() << "pipe: " << error_text(errno);
            return result;
        }
        // Closed before fork, so no reader exists when the child first writes.
        out_r.reset();
        fds.out = out_w.get();
        break;
    }

    // A copy of the program that nobody may run, in a directory of its own.
    const bool drop_root = how.unprivileged && ::geteuid() == 0;
    std::string program = how.program;
    std::string program_dir;
    // mkdtemp makes the directory accessible to its owner alone, so the modes are widened for the
    // child to reach and execute the copy, and the scratch directory is opened for it to write in.
    if (drop_root) {
        char pattern[] = "/tmp/dirozevi-e2e-bin-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << error_text(errno);
            return result;
        }
        program_dir = pattern;
        program = program_dir + "/" + std::filesystem::path(how.program).filename().string();
        std::error_code ec;
        std::filesystem::copy_file(how.program, program, ec);
        ::chmod(program_dir.c_str(), 0755);
        ::chmod(program.c_str(), 0755);
        ::chmod(dir.path().c_str(), 0777);
        if (ec) ADD_FAILURE() << "copy " << how.program << ": " << ec.message();
    }
    // Removes the copy on every later return, including a failed fork; an empty name means nothing
    // was copied. The child never runs this, as it leaves through execve or _exit.
    struct ProgramCopy {
        std::string dir;
        ~ProgramCopy()
        {
            if (!dir.empty()) std::filesystem::remove_all(dir);
        }
    } program_copy{program_dir};

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), how.args.begin(), how.args.end());
    // These strings back the pointer arrays below and must outlive fork. All of this is built now
    // because allocating in the child could deadlock on a lock another thread held.
    std::vector<std::string> env_strings = child_environment(how).entries();
    const std::vector<char*> argv = c_strings(argv_strings);
    const std::vector<char*> envp = c_strings(env_strings);
    const std::vector<Limit> limits = child_limits(how);

    const std::string cwd = how.workdir.empty() ? dir.path() : dir.file(how.workdir);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << error_text(errno);
        return result;
    }
    if (pid == 0) child_main(fds, cwd.c_str(), limits, drop_root, argv.data(), envp.data());

    // The parent must give up the child's ends: while it held a write end, the output pipes would
    // never reach end of file and the report read below would block forever.
    in_r.reset();
    out_w.reset();
    err_w.reset();
    report_w.reset();
    // Waits for the outcome of the start: zero bytes mean execve succeeded and closed the pipe, a
    // full struct means a step failed.
    StartFailure failure{};
    ssize_t got;
    do got = ::read(report_r.get(), &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    report_r.reset();
    if (got == static_cast<ssize_t>(sizeof failure))
        ADD_FAILURE() << "cannot start " << how.program << ": "
                      << stage_names[failure.stage] << ": " << error_text(failure.error);

    // Via syscall: the glibc header lacks C linkage for C++.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::thread watcher;
    // Starts only if the program is really running. The thread is joined before waitpid, so the
    // pid it was given cannot be reused in the meantime.
    if (how.while_running && got == 0) watcher = std::thread(how.while_running, pid);

    {
        SigpipeBlocked sigpipe_blocked;
        std::size_t written = 0;
        // Without O_NONBLOCK, a large input could deadlock: the parent stuck writing stdin while
        // the child is stuck writing output nobody drains. Empty input closes the pipe at once,
        // giving immediate end of file.
        if (in_w.valid()) {
            if (how.stdin_bytes.empty())
                in_w.reset();
            else
                ::fcntl(in_w.get(), F_SETFL, ::fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
        }
        using Clock = std::chrono::steady_clock;
        const bool limited = how.timeout_seconds > 0;
        auto deadline = Clock::now() + std::chrono::seconds(std::max(how.timeout_seconds, 0));
        bool exited = false, killed = false;
        // Exit alone is not enough to stop, since output may still sit in the pipes or come from a
        // descendant that holds them.
        while (!(exited && !out_r.valid() && !err_r.valid())) {
            pollfd polls[4];
            nfds_t count = 0;
            const auto watch = [&](const UniqueFd& fd, short events) {
                if (fd.valid()) polls[count++] = pollfd{fd.get(), events, 0};
            };
            watch(in_w, POLLOUT);
            watch(out_r, POLLIN);
            watch(err_r, POLLIN);
            // A pidfd stays readable once the child has exited, so watching it further would make
            // poll return at once every time.
            if (!exited) watch(pidfd, POLLIN);

            int wait_ms = -1;
            if (limited) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now());
                // The added millisecond makes up for truncation: with 0.4 ms left the count is 0,
                // and polling with 0 would spin until the deadline. A deadline already passed
                // clamps to 0.
                wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 1 << 30));
            }
            // Without a pidfd, exit can only be noticed by asking now and then.
            if (!pidfd.valid() && !exited) wait_ms = wait_ms < 0 ? 10 : std::min(wait_ms, 10);

            if (::poll(polls, count, wait_ms) < 0 && errno != EINTR) {
                ADD_FAILURE() << "poll: " << error_text(errno);
                break;
            }
            for (nfds_t i = 0; i < count; ++i) {
                // Hang-up and error events arrive unrequested and must be handled too, as the read
                // or write they lead to closes the descriptor. After an interrupted poll all
                // revents are still 0 from their initialization.
                if (polls[i].revents == 0) continue;
                const int fd = polls[i].fd;
                if (fd == in_w.get()) {
                    const ssize_t n = ::write(fd, how.stdin_bytes.data() + written,
                                              how.stdin_bytes.size() - written);
                    if (n > 0) written += static_cast<std::size_t>(n);
                    if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
                        written == how.stdin_bytes.size())
                        in_w.reset();  // done, or the child stopped reading
                } else if (fd == out_r.get()) {
                    drain(out_r, result.out);
                } else if (fd == err_r.get()) {
                    drain(err_r, result.err);
                } else if (fd == pidfd.get()) {
                    exited = true;
                }
            }
            if (!pidfd.valid() && !exited) exited = child_exited(pid);
            if (exited) in_w.reset();
            if (limited && Clock::now() >= deadline) {
                // First expiry kills the child's group, whose id equals the pid because of setsid,
                // and allows five more seconds to drain output. The second expiry gives up.
                if (killed) break;  // something outside the group holds the pipes
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                killed = true;
                result.timed_out = true;
                deadline = Clock::now() + std::chrono::seconds(5);
            }
        }
    }

    if (watcher.joinable()) watcher.join();
    if (!how.faketime.empty()) {
        // Done before reaping, while the pid cannot belong to anyone else.
        const std::string id = std::to_string(pid);
        ::unlink(("/dev/shm/faketime_shm_" + id).c_str());
        ::unlink(("/dev/shm/sem.faketime_sem_" + id).c_str());
    }
    // Reaping comes last because everything above uses the pid, which the kernel may hand out
    // again afterwards. A child that failed to start ends with exit code 127.
    int status = 0;
    pid_t waited;
    do waited = ::waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited == pid) {
        if (WIFEXITED(status))
            result.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
    }
    return result;
}

// The last line is terminated too: {"a", "b"} gives "a\r\nb\r\n", and an empty list gives an empty
// string.
std::string crlf(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (std::string_view line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::string hex_dump(std::string_view bytes) { return hex_dump_at(bytes, 0); }

::testing::AssertionResult bytes_equal(std::string_view expected, std::string_view actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    // Compares only the common length, so if one string is a prefix of the other the difference
    // lies at the shorter one's end: 10 against 12 bytes gives offset 10.
    const auto diff = static_cast<std::size_t>(
        std::mismatch(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(std::min(expected.size(), actual.size())),
                      actual.begin())
            .first -
        expected.begin());
    // Rounds down to a 16-byte line and steps back up to two more lines for context: offset 100
    // gives 96, then 64; offset 20 gives 16, then 0.
    const std::size_t from = (diff & ~std::size_t{15}) - std::min<std::size_t>(diff & ~std::size_t{15}, 32);
    const auto window = [&](std::string_view s) {
        // Shows at most six lines, with the same start for both sides so they can be compared row
        // by row.
        return from < s.size() ? hex_dump_at(s.substr(from, 96), from) : std::string("(ends)\n");
    };
    return ::testing::AssertionFailure()
           << "expected " << expected.size() << " bytes, got " << actual.size()
           << "; first difference at offset " << diff << "\nexpected:\n"
           << window(expected) << "actual:\n"
           << window(actual);
}

bool have_faketime() { return ::access(faketime_library, R_OK) == 0; }

bool sanitized() { return DIROZEVI_SANITIZED != 0; }

}  // namespace e2e
