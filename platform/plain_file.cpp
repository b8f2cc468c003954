// Plain host files for tools: positioned reads, creation inside a directory, std streams.
#include "plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

constexpr std::size_t OutputBlock = 8192;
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

}  // namespace

void plain_start() { std::signal(SIGXFSZ, SIG_IGN); }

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

PlainError read_plain_at(const PlainFile& f, std::uint64_t offset, void* buffer, std::size_t count)
{
    auto* out = static_cast<char*>(buffer);
    while (count > 0) {
        ssize_t n = ::pread(f.handle, out, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return PlainShortRead;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

PlainError close_plain(PlainFile& f)
{
    if (f.handle < 0) return 0;
    int rc = ::close(f.handle);
    f.handle = -1;
    // After EINTR the descriptor is gone on this host; nothing is left to retry.
    return rc == 0 || errno == EINTR ? 0 : errno;
}

// ---- output files ------------------------------------------------------------------------

PlainError open_plain_directory(PlainDirectory& d, const char* path)
{
    d = PlainDirectory{};
    int fd = open_retrying(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return errno;
    d.handle = fd;
    return 0;
}

void close_plain_directory(PlainDirectory& d)
{
    if (d.handle >= 0) ::close(d.handle);
    d.handle = -1;
}

namespace {

unsigned TemporaryFiles = 0;  // made by this process, for names of their own

// What stands under name in d may be replaced as asked; 0 also when nothing stands there.
PlainError check_target(const PlainDirectory& d, const char* name, bool replace, const PlainFile& input)
{
    struct stat st {};
    if (::fstatat(d.handle, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (input.handle >= 0 && static_cast<std::uint64_t>(st.st_dev) == input.device &&
        static_cast<std::uint64_t>(st.st_ino) == input.inode)
        return PlainIsInput;
    if (!replace) return PlainExists;
    if (S_ISLNK(st.st_mode)) return PlainSymlink;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : PlainNotRegular;
}

PlainError sync_retrying(int fd)
{
    while (::fsync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// The finished file takes its name: over the old file in one step, or only while the name
// is free (a second link, then the temporary name goes).
PlainError give_name(const PlainDirectory& d, const PlainReplacement& r)
{
    if (r.replace) return ::renameat(d.handle, r.temp_name.c_str(), d.handle, r.name.c_str()) == 0 ? 0 : errno;
    if (::linkat(d.handle, r.temp_name.c_str(), d.handle, r.name.c_str(), 0) != 0)
        return errno == EEXIST ? PlainExists : errno;
    return ::unlinkat(d.handle, r.temp_name.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace

PlainError begin_replacement(const PlainDirectory& d, const char* name, bool replace, const PlainFile& input,
                             PlainReplacement& r)
{
    r = PlainReplacement{};
    r.name = name;
    r.replace = replace;
    if (PlainError e = check_target(d, name, replace, input)) return e;
    // A name of its own, never an existing entry: O_EXCL fails on anything there, links too.
    for (int tries = 0; tries < 100; ++tries) {
        std::string temp = ".q57-" + std::to_string(::getpid()) + "-" + std::to_string(++TemporaryFiles);
        int fd = open_retrying(d.handle, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            r.file.handle = fd;
            r.temp_name = std::move(temp);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return PlainExists;
}

PlainError finish_replacement(const PlainDirectory& d, PlainReplacement& r)
{
    PlainError e = sync_retrying(r.file.handle);
    if (PlainError closed = close_plain(r.file); e == 0) e = closed;
    if (e == 0) e = give_name(d, r);
    if (e != 0) {
        abandon_replacement(d, r);
        return e;
    }
    r.temp_name.clear();
    return 0;
}

void abandon_replacement(const PlainDirectory& d, PlainReplacement& r)
{
    close_plain(r.file);
    if (!r.temp_name.empty()) ::unlinkat(d.handle, r.temp_name.c_str(), 0);
    r.temp_name.clear();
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
    default: return std::strerror(code);
    }
}
