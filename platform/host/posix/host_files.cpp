// The host seam on POSIX: files, directories and their names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/host_faults.h"
#include "platform/host/host_seam.h"

namespace {

// Process-wide and null until host_check_on_interrupt sets it. The retry loops below reach it
// through interrupted, so a break is noticed wherever a call returns EINTR.
void (*InterruptCheck)() = nullptr;

// True when the call that failed is to be made again: it was interrupted. The installed
// check runs first, and may end the process instead (a pending break).
bool interrupted(int e)
{
    // Any other number, 0 included, gives false. host_list_directory counts on that: a listing
    // that ends normally passes 0 here and returns it as success.
    if (e != EINTR) return false;
    if (InterruptCheck != nullptr) InterruptCheck();
    return true;
}

int descriptor(HostHandle handle) { return static_cast<int>(handle); }

// Only character devices count as Device; block devices, FIFOs and sockets fall to Other.
// kind_listed must sort the same way, so that a listing and a status agree on a name.
HostKind kind_of(mode_t mode)
{
    if (S_ISREG(mode)) return HostKind::Regular;
    if (S_ISDIR(mode)) return HostKind::Directory;
    if (S_ISCHR(mode)) return HostKind::Device;
    if (S_ISLNK(mode)) return HostKind::Symlink;
    return HostKind::Other;
}

HostKind kind_listed(unsigned char type)
{
    switch (type) {
    // Some file systems do not fill in d_type; the caller then has to ask for the status to learn
    // the kind.
    case DT_UNKNOWN: return HostKind::Unknown;
    case DT_REG: return HostKind::Regular;
    case DT_DIR: return HostKind::Directory;
    case DT_CHR: return HostKind::Device;
    case DT_LNK: return HostKind::Symlink;
    default: return HostKind::Other;
    }
}

// Inode numbers repeat from one file system to the next, so device and inode together tell a file
// apart.
FileIdentity identity_from_stat(const struct stat& st)
{
    return FileIdentity{true, S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

void status_from_stat(const struct stat& st, HostStatus& status)
{
    status.kind = kind_of(st.st_mode);
    status.identity = identity_from_stat(st);
    status.size = static_cast<std::int64_t>(st.st_size);
    status.modified = static_cast<std::int64_t>(st.st_mtime);
    // Drops the file type and the set-user-ID, set-group-ID and sticky bits: 0104755 becomes 0755.
    status.permissions = static_cast<unsigned>(st.st_mode & 0777);
}

int open_flags(HostOpen how)
{
    switch (how) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here. The flag stays on the
    // descriptor until host_allow_waiting clears it.
    case HostOpen::Read: return O_RDONLY | O_NONBLOCK;
    case HostOpen::ReadWrite: return O_RDWR | O_NONBLOCK;
    case HostOpen::Create: return O_RDWR | O_CREAT | O_NONBLOCK;
    case HostOpen::CreateNew:
    // O_EXCL makes a taken name fail with EEXIST, even when it is a dangling link. The two cases
    // differ only in the mode that host_open passes.
    case HostOpen::CreatePrivate: return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
#ifdef O_TMPFILE
    // O_EXCL must not be added here: together with O_TMPFILE it would forbid linkat from naming
    // the file later.
    case HostOpen::CreateUnnamed: return O_WRONLY | O_TMPFILE;
#else
    case HostOpen::CreateUnnamed: break;
#endif
    case HostOpen::Directory: return O_RDONLY | O_DIRECTORY;
    case HostOpen::DirectoryNoLink: return O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    }
    return O_RDONLY;
}

// ---- files without a name ----------------------------------------------------------------

// Linux makes them with O_TMPFILE and names them with linkat: by the descriptor itself
// (AT_EMPTY_PATH) where the process may, else by the descriptor's name under /proc, which
// the first such file shows to be there before anything is written to it.
bool ProcChecked = false;
// Means something only once ProcChecked is true.
bool ProcNames = false;
// Starts hopeful; the first refusal in host_link_unnamed_in clears it for the rest of the process.
bool EmptyPathLinks = true;

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// stat follows the /proc entry to the open file itself, so equal device and inode numbers prove
// that the path leads to this descriptor and not merely that something exists there.
bool descriptor_path_works(int fd)
{
    struct stat by_path {};
    struct stat by_fd {};
    return ::stat(descriptor_path(fd).c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 &&
           by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino;
}

// An unnamed file just made that could never be named is given up: the host cannot.
int unnamed_usable(int fd)
{
    // The first unnamed file decides for the whole process; later ones reuse the answer.
    if (!ProcChecked) {
        ProcNames = descriptor_path_works(fd);
        ProcChecked = true;
    }
    if (ProcNames) return 0;
    ::close(fd);
    // The descriptor is already closed, so the caller has only the error to handle, and
    // host_error_unsupported recognises this one.
    return EOPNOTSUPP;
}

}  // namespace

#ifdef DIROZEVI_HOST_FAULTS
bool host_fault_set(int error)
{
    // The code after HOST_CALL reads errno just as after a real failure. With 0, errno is left
    // alone and the real call is made.
    if (error != 0) errno = error;
    return error != 0;
}
#endif

// ---- what an error means -----------------------------------------------------------------

bool host_error_missing(HostError e) { return e == ENOENT; }
bool host_error_names_nothing(HostError e) { return e == ENOENT || e == ENOTDIR; }
bool host_error_denied(HostError e) { return e == EACCES || e == EPERM; }
bool host_error_exists(HostError e) { return e == EEXIST; }
bool host_error_unsupported(HostError e) { return e == EOPNOTSUPP || e == ENOTSUP; }
// EDQUOT is a used-up quota. EFBIG arrives as an error only while SIGXFSZ is ignored; otherwise
// the signal ends the process first.
bool host_disk_full(HostError e) { return e == ENOSPC || e == EDQUOT || e == EFBIG; }
HostError host_error_is_directory() { return EISDIR; }
// The text belongs to the C library and a later strerror call may overwrite it, so copy it if it
// must last.
std::string_view host_error_text(HostError e) { return std::strerror(e); }

// ---- names -------------------------------------------------------------------------------

void host_arguments(HostText, int&, char**&) {}

bool host_names_as_given() { return false; }
bool host_is_separator(char c) { return c == '/'; }
// The empty test comes first because front() on an empty view is undefined.
bool host_path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }
std::string_view host_name_refusal(std::string_view) { return {}; }

// ---- files -------------------------------------------------------------------------------

HostError host_open(const char* path, HostOpen how, HostHandle& handle, HostHandle in)
{
    int dir = in == NoHandle ? AT_FDCWD : descriptor(in);
    const bool unnamed = how == HostOpen::CreateUnnamed;
#ifndef O_TMPFILE
    if (unnamed) return EOPNOTSUPP;
#endif
    // Counts only when a file is made, and the umask still cuts it: 0666 under umask 022 gives
    // 0644.
    const mode_t mode = how == HostOpen::CreatePrivate ? 0600 : 0666;
    for (;;) {
        // O_TMPFILE takes a directory in place of a file name; "." makes the file in dir itself,
        // on the file system where it will later be linked.
        int fd = HOST_CALL(Open, -1, ::openat(dir, unnamed ? "." : path, open_flags(how) | O_CLOEXEC | O_NOCTTY, mode));
        int e = fd >= 0 ? 0 : errno;
        // On refusal unnamed_usable has closed fd, so the failure path below has nothing to
        // release.
        if (fd >= 0 && unnamed) e = unnamed_usable(fd);
        if (e == 0) {
            handle = fd;
            return 0;
        }
        if (!interrupted(e)) {
            handle = NoHandle;
            // A kernel without O_TMPFILE takes it for O_DIRECTORY and finds a directory.
            return unnamed && e == EISDIR ? EOPNOTSUPP : e;
        }
    }
}

HostError host_close(HostHandle handle)
{
    // After EINTR the descriptor is gone on this host; nothing is left to retry.
    if (HOST_CALL(Close, -1, ::close(descriptor(handle))) == 0 || errno == EINTR) return 0;
    // Errors such as EIO for data that could not be stored are still reported, but the handle must
    // not be closed again: its number may already belong to another file.
    return errno;
}

void host_allow_waiting(HostHandle handle)
{
    // F_SETFL replaces all the status flags, so the present ones are read first and only
    // O_NONBLOCK is taken out.
    int mode = ::fcntl(descriptor(handle), F_GETFL);
    if (mode >= 0) ::fcntl(descriptor(handle), F_SETFL, mode & ~O_NONBLOCK);
}

HostError host_status(HostHandle handle, HostStatus& status)
{
    struct stat st {};
    if (HOST_CALL(Status, -1, ::fstat(descriptor(handle), &st)) != 0) return errno;
    status_from_stat(st, status);
    return 0;
}

HostError host_path_status(const char* path, bool follow_link, HostStatus& status)
{
    struct stat st {};
    // On failure status keeps what it held; the same goes for the other two status calls.
    if (HOST_CALL(Status, -1, follow_link ? ::stat(path, &st) : ::lstat(path, &st)) != 0) return errno;
    status_from_stat(st, status);
    return 0;
}

HostError host_status_in(HostHandle directory, const char* name, HostStatus& status)
{
    struct stat st {};
    if (HOST_CALL(Status, -1, ::fstatat(descriptor(directory), name, &st, AT_SYMLINK_NOFOLLOW)) != 0) return errno;
    status_from_stat(st, status);
    return 0;
}

HostError host_read(HostHandle handle, void* buffer, std::size_t count, std::size_t& done)
{
    done = 0;
    for (;;) {
        // On a handle still non-blocking, a device or FIFO with no data yet gives EAGAIN, which is
        // returned and not retried.
        ssize_t n = HOST_CALL(Read, -1, ::read(descriptor(handle), buffer, count));
        if (n >= 0) {
            done = static_cast<std::size_t>(n);
            return 0;
        }
        int e = errno;
        if (!interrupted(e)) return e;  // a break during a read from a terminal or pipe stops here
    }
}

HostError host_read_at(HostHandle handle, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& done)
{
    auto* out = static_cast<char*>(buffer);
    done = 0;
    while (done < count) {
        // pread leaves the file position alone, so this does not disturb host_read. With count 100
        // and a first read of 60, the next asks for 40 bytes at offset + 60. After an error done
        // still tells how much arrived.
        ssize_t n = HOST_CALL(Read, -1,
                              ::pread(descriptor(handle), out + done, count - done, static_cast<off_t>(offset + done)));
        if (n < 0) {
            int e = errno;
            if (interrupted(e)) continue;
            return e;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

HostError host_write_all(HostHandle handle, const void* bytes, std::size_t count, std::size_t& done)
{
    const auto* from = static_cast<const unsigned char*>(bytes);
    done = 0;
    while (done < count) {
        // The comparison with standard output only marks the call as a console write for the
        // trace; the write itself is the same.
        ssize_t n =
            HOST_CALL_ON(Write, handle == STDOUT_FILENO, -1, ::write(descriptor(handle), from + done, count - done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A write that returns 0 sets no errno, so a stale value, perhaps EINTR, could keep the
        // loop going. ENOSPC ends it.
        int e = n == 0 ? ENOSPC : errno;
        if (!interrupted(e)) return e;
    }
    return 0;
}

void host_write_once(HostHandle handle, const void* bytes, std::size_t count)
{
    // Made without HOST_CALL, so it is neither traced nor made to fail in tests.
    [[maybe_unused]] ssize_t ignored = ::write(descriptor(handle), bytes, count);
}

HostError host_truncate(HostHandle handle)
{
    // The file position stays where it was; a write after earlier writes on this handle would
    // begin there and leave a gap of zeros.
    while (HOST_CALL(Truncate, -1, ::ftruncate(descriptor(handle), 0)) != 0) {
        int e = errno;
        if (!interrupted(e)) return e;
    }
    return 0;
}

HostError host_sync(HostHandle handle)
{
    while (HOST_CALL(Sync, -1, ::fsync(descriptor(handle))) != 0) {
        int e = errno;
        if (!interrupted(e)) return e;
    }
    return 0;
}

HostError host_sync_file_system(HostHandle handle)
{
#ifdef __linux__
    return HOST_CALL(Sync, -1, ::syncfs(descriptor(handle))) == 0 ? 0 : errno;
#else
    (void)handle;
    ::sync();
    // sync reports no errors, so 0 here says only that the writing was asked for.
    return 0;
#endif
}

// syncfs, or sync where there is none, writes every file of the batch.
HostError host_sync_in_batch(HostHandle) { return 0; }

HostError host_set_permissions(HostHandle handle, unsigned permissions)
{
    // fchmod is not subject to the umask, so the file gets exactly these nine bits.
    return HOST_CALL(SetPermissions, -1, ::fchmod(descriptor(handle), static_cast<mode_t>(permissions & 0777))) == 0
               ? 0
               : errno;
}

HostError host_set_modified(HostHandle handle, std::time_t moment)
{
    struct timespec times[2] = {};
    // Entry 0 is the access time, which UTIME_OMIT keeps; entry 1 is the modification time, in
    // whole seconds.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = moment;
    return HOST_CALL(SetTime, -1, ::futimens(descriptor(handle), times)) == 0 ? 0 : errno;
}

HostError host_lock(HostHandle handle, bool& busy)
{
    busy = false;
    while (HOST_CALL(Lock, -1, ::flock(descriptor(handle), LOCK_EX | LOCK_NB)) != 0) {
        int e = errno;
        // Busy is not an error: the result is 0, so a caller must look at busy as well. The lock
        // belongs to the open file and goes when its last descriptor is closed.
        if (e == EWOULDBLOCK) {
            busy = true;
            return 0;
        }
        if (e == EINVAL || e == ENOTSUP || e == EOPNOTSUPP || e == ENOLCK) return 0;  // used unlocked
        if (!interrupted(e)) return e;
    }
    return 0;
}

HostError host_rename_in(HostHandle directory, const char* from, const char* to)
{
    return HOST_CALL(Rename, -1, ::renameat(descriptor(directory), from, descriptor(directory), to)) == 0 ? 0 : errno;
}

HostError host_link_in(HostHandle directory, const char* from, const char* to)
{
    // Unlike on a host that moves the file, from remains as a second name here until it is
    // removed.
    return HOST_CALL(Link, -1, ::linkat(descriptor(directory), from, descriptor(directory), to, 0)) == 0 ? 0 : errno;
}

HostError host_remove_in(HostHandle directory, const char* name)
{
    // With flags 0 a directory is refused; only files and links are removed.
    return HOST_CALL(Remove, -1, ::unlinkat(descriptor(directory), name, 0)) == 0 ? 0 : errno;
}

HostError host_link_unnamed_in(HostHandle file, HostHandle directory, const char* to)
{
#ifdef AT_EMPTY_PATH
    if (EmptyPathLinks) {
        if (HOST_CALL(Link, -1, ::linkat(descriptor(file), "", descriptor(directory), to, AT_EMPTY_PATH)) == 0)
            return 0;
        // Without the right to link by descriptor the host answers as for a missing file.
        if (errno != ENOENT && errno != EPERM) return errno;
        // Later files go straight to the /proc name. If ENOENT had another cause, such as a
        // directory that is gone, the second linkat meets it again and reports it.
        EmptyPathLinks = false;
    }
#endif
    const std::string path = descriptor_path(descriptor(file));
    // The /proc entry is a symbolic link; without AT_SYMLINK_FOLLOW linkat would try to link that
    // entry and not the file behind it.
    return HOST_CALL(Link, -1, ::linkat(AT_FDCWD, path.c_str(), descriptor(directory), to, AT_SYMLINK_FOLLOW)) == 0
               ? 0
               : errno;
}

HostError host_make_directory(const char* path)
{
    return HOST_CALL(MakeDirectory, -1, ::mkdir(path, 0777)) == 0 ? 0 : errno;
}

HostError host_list_directory(const std::string& dir, const HostListingSink& sink, FileIdentity& identity, bool& opened)
{
    for (;;) {
        // Reset on each round, because a restarted listing may fail to open the directory a second
        // time.
        opened = false;
        DIR* d = HOST_CALL(Open, nullptr, ::opendir(dir.empty() ? "." : dir.c_str()));
        if (d == nullptr) {
            int e = errno;
            if (!interrupted(e)) return e;
            continue;
        }
        opened = true;
        struct stat st {};
        // If fstat fails, identity keeps the caller's value and the listing goes on.
        if (::fstat(::dirfd(d), &st) == 0) identity = identity_from_stat(st);
        int failure = 0;
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart. It is cleared before each call because sink.entry may have changed it.
            errno = 0;
            dirent* e = HOST_CALL(List, nullptr, ::readdir(d));
            if (e == nullptr) {
                failure = errno;
                break;
            }
            // "." and ".." are passed on too. The name points into readdir's buffer, so the sink
            // must copy what it keeps.
            sink.entry(sink.context, e->d_name, kind_listed(e->d_type));
        }
        ::closedir(d);
        // A read that fails part of the way is never kept as if complete.
        if (!interrupted(failure)) return failure;
        // The next round reports every name again, so the sink has to drop what it gathered or it
        // would hold duplicates.
        sink.restart(sink.context);
    }
}

void host_check_on_interrupt(void (*check)()) { InterruptCheck = check; }

bool host_handles_exhausted()
{
    // Duplicating standard input needs no file and takes one free number. It works only while
    // descriptor 0 is open, which host_hold_standard_handles sees to; a closed one gives EBADF and
    // so false.
    int probe = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) return errno == EMFILE || errno == ENFILE;
    ::close(probe);
    return false;
}

std::string host_working_directory()
{
    char buffer[PATH_MAX];
    // A path that does not fit in PATH_MAX bytes fails too and gives the empty string.
    return ::getcwd(buffer, sizeof buffer) == nullptr ? std::string() : std::string(buffer);
}

bool host_real_path(const std::string& path, std::string& real)
{
    char buffer[PATH_MAX];
    // Every part of the path must exist. On failure real is left unchanged.
    if (::realpath(path.c_str(), buffer) == nullptr) return false;
    real.assign(buffer);
    return true;
}
