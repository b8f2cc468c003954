// Host calls shared by the platform's files and console.
#include "host_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "io_result.h"
#include "process.h"

// Opens host files and writes to descriptors. The open queries the descriptor rather than the
// path, so the kind it checks and the identity it reports belong to the file actually opened. A
// failed open leaves its code through set_io_result, while write_all hands the raw errno back to
// its caller. Both loops call check_break before retrying an interrupted call.
FileIdentity identity_from_stat(const struct stat& st)
{
    return FileIdentity{true, S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

FileIdentity identity_of_handle(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? identity_from_stat(st) : FileIdentity{};
}

int open_host_file(const std::string& path, int flags, FileStatus* status, bool listed_regular)
{
    int fd;
    for (;;) {
        // O_NOCTTY keeps a terminal opened here from becoming the controlling one; 0666 counts
        // only when flags has O_CREAT, and the umask narrows it.
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) break;
        if (errno != EINTR) {
            set_io_result(code_from_errno(errno, HostOp::Open));
            return -1;
        }
        check_break();
    }
    if (listed_regular && status == nullptr) return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Taken before close, which may overwrite errno.
        set_io_result(code_from_errno(errno, HostOp::Other));
        ::close(fd);
        return -1;
    }
    if (!(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
        ::close(fd);
        set_io_result(5);  // a directory, FIFO or socket is no file here
        return -1;
    }
    // Only a device waits for data; on a regular file the flag that kept the open from
    // waiting on a FIFO changes nothing.
    if (S_ISCHR(st.st_mode)) {
        int mode = ::fcntl(fd, F_GETFL);
        if (mode >= 0) ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK);
    }
    if (status != nullptr) {
        status->identity = identity_from_stat(st);
        // O_RDONLY is 0 on POSIX hosts such as Linux, so the access mode is masked out and
        // compared, not tested as a bit.
        status->read_only = (flags & O_ACCMODE) == O_RDONLY;
        status->size = static_cast<std::int64_t>(st.st_size);
        status->modified = static_cast<std::int64_t>(st.st_mtime);
    }
    return fd;
}

int write_all(int fd, const void* bytes, std::size_t count, std::size_t& done)
{
    const auto* from = static_cast<const unsigned char*>(bytes);
    done = 0;
    while (done < count) {
        // With count 10 and 4 bytes taken, done is 4 and the next call offers the last 6.
        ssize_t n = ::write(fd, from + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A write that returns 0 sets no errno, so the old value must not be read.
        int e = n == 0 ? ENOSPC : errno;
        if (e != EINTR) return e;
        check_break();
    }
    return 0;
}
