// Plain host files for tools: positioned reads, creation inside a directory, std streams.
#include "plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "host_files.h"

namespace {

// ---- descriptors -------------------------------------------------------------------------

int open_retrying(int dir, const char* path, int flags, mode_t mode)
{
    for (;;) {
        int fd = ::openat(dir, path, flags | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// A FIFO or device opened without blocking is refused here, before any transfer.
PlainError require_regular(int fd, PlainFile& f)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return PlainNotRegular;
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.device = static_cast<std::uint64_t>(st.st_dev);
    f.inode = static_cast<std::uint64_t>(st.st_ino);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return 0;
}

// ---- standard output ---------------------------------------------------------------------

constexpr std::size_t OutputBlock = 64 * 1024;
char OutputBuffer[OutputBlock];
std::size_t OutputFilled = 0;
PlainError OutputFailure = 0;

// Every byte of count, or the host error that stopped the transfer.
PlainError write_every_byte(int fd, const void* data, std::size_t count)
{
    std::size_t done = 0;
    return write_all(fd, data, count, done);
}

void drain_output()
{
    if (OutputFailure == 0 && OutputFilled > 0) OutputFailure = write_every_byte(1, OutputBuffer, OutputFilled);
    OutputFilled = 0;
}

// ---- the temporary name in hand ----------------------------------------------------------

// The one temporary name that a SIGINT, SIGTERM or SIGHUP removes before the process ends.
// It is set and cleared only while those signals are held, so the handler never meets
// half of it. A file without a name needs nothing.
constexpr int CleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
int PendingDirectory = -1;
char PendingName[48];
volatile std::sig_atomic_t PendingSet = 0;

extern "C" void remove_pending_and_end(int signal)
{
    if (PendingSet != 0) ::unlinkat(PendingDirectory, PendingName, 0);
    PendingSet = 0;
    // The handler was reset on entry: once it returns, the signal raised again ends the
    // process with its usual status.
    ::raise(signal);
}

void install_cleanup()
{
    struct sigaction cleanup {};
    cleanup.sa_handler = remove_pending_and_end;
    cleanup.sa_flags = SA_RESETHAND;
    sigemptyset(&cleanup.sa_mask);
    for (int s : CleanedSignals) sigaddset(&cleanup.sa_mask, s);
    for (int s : CleanedSignals) {
        struct sigaction inherited {};
        // An ignored signal stays ignored, as the shell that started a background job meant.
        if (::sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN)
            ::sigaction(s, &cleanup, nullptr);
    }
}

void hold_signals(sigset_t& before)
{
    sigset_t held;
    sigemptyset(&held);
    for (int s : CleanedSignals) sigaddset(&held, s);
    ::sigprocmask(SIG_BLOCK, &held, &before);
}

// Keeps errno, which the caller may still have to take.
void release_signals(const sigset_t& before)
{
    int saved = errno;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
}

// Both with the signals held.
void set_pending(const PlainDirectory& d, const std::string& name)
{
    std::size_t n = std::min(name.size(), sizeof PendingName - 1);
    std::memcpy(PendingName, name.data(), n);
    PendingName[n] = '\0';
    PendingDirectory = d.handle;
    PendingSet = 1;
}

void clear_pending() { PendingSet = 0; }

}  // namespace

void plain_start()
{
    std::signal(SIGXFSZ, SIG_IGN);
    install_cleanup();
}

// ---- input -------------------------------------------------------------------------------

PlainError open_plain_input(PlainFile& f, const char* path)
{
    f = PlainFile{};
    int fd = open_retrying(AT_FDCWD, path, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) return errno;
    if (PlainError e = require_regular(fd, f)) {
        ::close(fd);
        return e;
    }
    f.handle = fd;
    return 0;
}

PlainError read_plain_some(const PlainFile& f, std::uint64_t offset, void* buffer, std::size_t count,
                           std::size_t& got)
{
    auto* out = static_cast<char*>(buffer);
    got = 0;
    while (got < count) {
        ssize_t n = ::pread(f.handle, out + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

PlainError read_plain_at(const PlainFile& f, std::uint64_t offset, void* buffer, std::size_t count)
{
    std::size_t got = 0;
    if (PlainError e = read_plain_some(f, offset, buffer, count, got)) return e;
    return got == count ? 0 : PlainShortRead;
}

PlainError close_plain(PlainFile& f)
{
    if (f.handle < 0) return 0;
    int rc = ::close(f.handle);
    f.handle = -1;
    // After EINTR the descriptor is gone on this host; nothing is left to retry.
    return rc == 0 || errno == EINTR ? 0 : errno;
}

// ---- output directories ------------------------------------------------------------------

PlainError open_plain_directory(PlainDirectory& d, const char* path)
{
    d = PlainDirectory{};
    int fd = open_retrying(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return errno;
    d.handle = fd;
    return 0;
}

PlainError make_plain_directory(const char* path)
{
    if (::mkdir(path, 0777) == 0) return 0;
    return errno == EEXIST ? PlainExists : errno;
}

void close_plain_directory(PlainDirectory& d)
{
    if (d.handle >= 0) ::close(d.handle);
    d.handle = -1;
}

PlainError sync_plain_directory(const PlainDirectory& d)
{
#ifdef __linux__
    return ::syncfs(d.handle) == 0 ? 0 : errno;
#else
    (void)d;
    ::sync();
    return 0;
#endif
}

// ---- output files ------------------------------------------------------------------------

namespace {

unsigned TemporaryNames = 0;  // tried by this process, for names of their own
constexpr int TemporaryTries = 100;

std::string temporary_name()
{
    return ".q57-" + std::to_string(::getpid()) + "-" + std::to_string(++TemporaryNames);
}

// What stands under name in d may be replaced as asked; 0 also when nothing stands there.
// Notes in r whether an old regular file stands there, and its permission bits.
PlainError check_target(const PlainDirectory& d, const char* name, const PlainFile& input, PlainReplacement& r)
{
    struct stat st {};
    r.replaces = false;
    if (::fstatat(d.handle, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (input.handle >= 0 && static_cast<std::uint64_t>(st.st_dev) == input.device &&
        static_cast<std::uint64_t>(st.st_ino) == input.inode)
        return PlainIsInput;
    if (!r.replace) return PlainExists;
    if (S_ISLNK(st.st_mode)) return PlainSymlink;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return PlainNotRegular;
    r.replaces = true;
    r.mode = static_cast<unsigned>(st.st_mode & 0777);
    return 0;
}

PlainError sync_retrying(int fd)
{
    while (::fsync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// ---- files without a name ----

// Whether this host and DIR's file system make files without a name that can be linked by
// their descriptor: found out with the first file, then known. The link is made with
// AT_EMPTY_PATH where the host allows that, otherwise through the descriptor's name under
// /proc, which the first file shows to be there.
enum class Unnamed : std::uint8_t { Untried, Usable, Unusable };
Unnamed UnnamedFiles = Unnamed::Untried;
bool LinkByEmptyPath = true;

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool descriptor_path_works(int fd)
{
    struct stat by_path {}, by_fd {};
    return ::stat(descriptor_path(fd).c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 &&
           by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino;
}

// An unnamed file in d, or -1: with errno set when the host failed, with errno 0 when it
// cannot make such files here (the caller then names its file).
int open_unnamed(const PlainDirectory& d, mode_t mode)
{
#ifdef O_TMPFILE
    if (UnnamedFiles != Unnamed::Unusable) {
        int fd = open_retrying(d.handle, ".", O_WRONLY | O_TMPFILE, mode);
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR) return -1;
        if (fd >= 0 && UnnamedFiles == Unnamed::Untried && !descriptor_path_works(fd)) {
            ::close(fd);
            fd = -1;
        }
        UnnamedFiles = fd >= 0 ? Unnamed::Usable : Unnamed::Unusable;
        if (fd >= 0) return fd;
    }
#else
    (void)d;
    (void)mode;
#endif
    errno = 0;
    return -1;
}

// An unnamed file takes name in d; EEXIST when the name is taken.
PlainError link_unnamed(const PlainDirectory& d, int fd, const std::string& name)
{
#ifdef AT_EMPTY_PATH
    if (LinkByEmptyPath) {
        if (::linkat(fd, "", d.handle, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        // Without the right to link by descriptor the host answers as for a missing file.
        if (errno != ENOENT && errno != EPERM) return errno;
        LinkByEmptyPath = false;
    }
#endif
    return ::linkat(AT_FDCWD, descriptor_path(fd).c_str(), d.handle, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                                           : errno;
}

// ---- temporary names ----

// A file under a temporary name of its own, never an existing entry: O_EXCL fails on
// anything there, links too. The name is known to the signal handler from the start.
PlainError create_named(const PlainDirectory& d, mode_t mode, PlainReplacement& r)
{
    sigset_t before;
    hold_signals(before);
    PlainError e = PlainNoTemporaryName;
    for (int tries = 0; tries < TemporaryTries; ++tries) {
        std::string temp = temporary_name();
        int fd = open_retrying(d.handle, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd >= 0) {
            r.file.handle = fd;
            r.temp_name = std::move(temp);
            set_pending(d, r.temp_name);
            e = 0;
            break;
        }
        if (errno != EEXIST) {
            e = errno;
            break;
        }
    }
    release_signals(before);
    return e;
}

// An unnamed file gets a temporary name, to be renamed over the old file. Signals held.
PlainError name_for_now(const PlainDirectory& d, PlainReplacement& r)
{
    for (int tries = 0; tries < TemporaryTries; ++tries) {
        std::string temp = temporary_name();
        PlainError e = link_unnamed(d, r.file.handle, temp);
        if (e == 0) {
            r.temp_name = std::move(temp);
            set_pending(d, r.temp_name);
            return 0;
        }
        if (e != EEXIST) return e;
    }
    return PlainNoTemporaryName;
}

// Removes the temporary name, if there is one. Signals held.
void drop_temporary_name(const PlainDirectory& d, PlainReplacement& r)
{
    if (!r.temp_name.empty()) ::unlinkat(d.handle, r.temp_name.c_str(), 0);
    r.temp_name.clear();
    clear_pending();
}

// ---- naming ----

// A file written to the disk takes the old file's name in one step. Signals held.
PlainError rename_over(const PlainDirectory& d, PlainReplacement& r)
{
    if (r.unnamed)
        if (PlainError e = name_for_now(d, r)) return e;
    if (::renameat(d.handle, r.temp_name.c_str(), d.handle, r.name.c_str()) != 0) return errno;
    r.temp_name.clear();
    clear_pending();
    return 0;
}

// A new file takes the name only while it is free. Signals held for a named file.
PlainError link_new(const PlainDirectory& d, PlainReplacement& r)
{
    PlainError e = r.unnamed ? link_unnamed(d, r.file.handle, r.name)
                             : ::linkat(d.handle, r.temp_name.c_str(), d.handle, r.name.c_str(), 0) == 0 ? 0 : errno;
    if (e == 0) drop_temporary_name(d, r);
    return e;
}

// The file takes the old file's name, or a new name while it is free. A name that was
// free at the beginning and is taken now is replaced, under --force, as the old file
// would have been. Signals held.
PlainError give_name_held(const PlainDirectory& d, PlainReplacement& r)
{
    if (!r.replaces) {
        PlainError e = link_new(d, r);
        if (e != EEXIST) return e;
        if (!r.replace) return PlainExists;
        if (PlainError taken = check_target(d, r.name.c_str(), PlainFile{}, r)) return taken;
        if (PlainError synced = sync_retrying(r.file.handle)) return synced;
    }
    return rename_over(d, r);
}

// An unnamed new file involves no temporary name, and so no held signals, unless its name
// has been taken meanwhile.
PlainError give_name(const PlainDirectory& d, PlainReplacement& r)
{
    if (r.unnamed && !r.replaces) {
        PlainError e = link_unnamed(d, r.file.handle, r.name);
        if (e != EEXIST) return e;
        if (!r.replace) return PlainExists;
    }
    sigset_t before;
    hold_signals(before);
    PlainError e = give_name_held(d, r);
    release_signals(before);
    return e;
}

// ---- stamps ----

// One local day: its midnight, and whether it has 24 hours (no change of the clock's
// offset), so that its times follow by adding seconds. mktime reads the zone afresh on
// each call, which a run of many files with stamps of few days would pay for each.
struct LocalDay {
    int year = -1, month = 0, day = 0;
    std::time_t midnight = 0;
    bool even = false;
};
LocalDay LastDay;

bool local_time_of(int year, int month, int day, int hour, int minute, int second, std::time_t& out)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    t.tm_wday = -1;  // set by a conversion that succeeds; -1 is also a valid moment
    out = std::mktime(&t);
    return t.tm_wday >= 0;
}

bool local_moment(const DateTimeFields& f, std::time_t& moment)
{
    LocalDay& day = LastDay;
    if (day.year != f.year || day.month != f.month || day.day != f.day) {
        day = LocalDay{};
        std::time_t next = 0;
        if (!local_time_of(f.year, f.month, f.day, 0, 0, 0, day.midnight)) return false;
        day.year = f.year;
        day.month = f.month;
        day.day = f.day;
        day.even = local_time_of(f.year, f.month, f.day + 1, 0, 0, 0, next) && next - day.midnight == 86400;
    }
    if (!day.even) return local_time_of(f.year, f.month, f.day, f.hour, f.minute, f.second, moment);
    moment = day.midnight + f.hour * 3600 + f.minute * 60 + f.second;
    return true;
}

}  // namespace

PlainError begin_replacement(const PlainDirectory& d, const char* name, bool replace, const PlainFile& input,
                             PlainReplacement& r)
{
    r = PlainReplacement{};
    r.name = name;
    r.replace = replace;
    if (PlainError e = check_target(d, name, input, r)) return e;
    const mode_t mode = r.replaces ? 0600 : 0666;
    int fd = open_unnamed(d, mode);
    if (fd >= 0) {
        r.file.handle = fd;
        r.unnamed = true;
        return 0;
    }
    if (errno != 0) return errno;
    return create_named(d, mode, r);
}

PlainError stamp_plain_file(PlainFile& f, const DateTimeFields& local)
{
    std::time_t moment = 0;
    if (!local_moment(local, moment)) return EOVERFLOW;
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = moment;
    return ::futimens(f.handle, times) == 0 ? 0 : errno;
}

PlainError finish_replacement(const PlainDirectory& d, PlainReplacement& r)
{
    PlainError e = 0;
    if (r.replaces) {
        if (::fchmod(r.file.handle, static_cast<mode_t>(r.mode)) != 0) e = errno;
        if (e == 0) e = sync_retrying(r.file.handle);
    }
    // A named file is closed first, so that a failed close never leaves a name; an
    // unnamed one is linked through its descriptor.
    if (e == 0 && !r.unnamed) e = close_plain(r.file);
    if (e == 0) e = give_name(d, r);
    if (e == 0 && r.unnamed) {
        e = close_plain(r.file);
        // A new file whose last writes the host refused is taken back; a replacing one
        // was written to the disk before it took its name.
        if (e != 0 && !r.replaces) ::unlinkat(d.handle, r.name.c_str(), 0);
    }
    if (e != 0) abandon_replacement(d, r);
    return e;
}

void abandon_replacement(const PlainDirectory& d, PlainReplacement& r)
{
    close_plain(r.file);
    sigset_t before;
    hold_signals(before);
    drop_temporary_name(d, r);
    release_signals(before);
}

PlainError write_plain(PlainFile& f, const void* data, std::size_t count)
{
    return write_every_byte(f.handle, data, count);
}

// ---- standard streams --------------------------------------------------------------------

void write_standard_output(std::string_view text)
{
    while (!text.empty()) {
        if (OutputFilled == OutputBlock) drain_output();
        std::size_t n = std::min(text.size(), OutputBlock - OutputFilled);
        std::memcpy(OutputBuffer + OutputFilled, text.data(), n);
        OutputFilled += n;
        text.remove_prefix(n);
    }
}

PlainError flush_standard_output()
{
    drain_output();
    return OutputFailure;
}

void write_standard_error(std::string_view text)
{
    write_every_byte(2, text.data(), text.size());
}

std::string_view plain_error_text(PlainError code)
{
    switch (code) {
    case 0: return "no error";
    case PlainNotRegular: return "not a regular file";
    case PlainShortRead: return "file is shorter than when it was opened";
    case PlainSymlink: return "is a symbolic link, not followed";
    case PlainExists: return "already exists";
    case PlainIsInput: return "is the file being extracted";
    case PlainNoTemporaryName: return "no temporary name is free in the directory";
    default: return std::strerror(code);
    }
}
