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
PlainError require_regular(int fd, std::uint64_t* size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return PlainNotRegular;
    if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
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
    if (PlainError e = require_regular(fd, &f.size)) {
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

PlainError create_in_directory(const PlainDirectory& d, const char* name, bool replace, PlainFile& f)
{
    f = PlainFile{};
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | (replace ? O_TRUNC : O_EXCL);
    int fd = open_retrying(d.handle, name, flags, 0666);
    if (fd < 0) {
        PlainError e = errno;
        // O_NOFOLLOW reports a link as ELOOP; O_EXCL reports a link as taken, which is right.
        if (e == EEXIST) return PlainExists;
        if (e == ELOOP) return PlainSymlink;
        // A FIFO that nobody reads refuses a non-blocking writer with ENXIO.
        if (e == ENXIO) return PlainNotRegular;
        return e;
    }
    if (PlainError e = require_regular(fd, nullptr)) {
        ::close(fd);
        return e;
    }
    f.handle = fd;
    return 0;
}

PlainError remove_in_directory(const PlainDirectory& d, const char* name)
{
    return ::unlinkat(d.handle, name, 0) == 0 ? 0 : errno;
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
    default: return std::strerror(code);
    }
}
