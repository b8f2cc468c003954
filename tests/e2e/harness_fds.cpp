// Descriptors of the harness: closed on their own, kept clear of 0..2.
#include "e2e/harness_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace e2e {

std::string error_text(int err) { return std::strerror(err); }

void UniqueFd::reset(int replacement)
{
    if (held >= 0) ::close(held);
    held = replacement;
}

int above_stdio(int fd)
{
    // A negative fd, left by a failed call, passes through unchanged, and make_pipe's valid()
    // check then catches it.
    if (fd < 0 || fd > 2) return fd;
    // The copy takes the lowest free number from 3 up, so fd 1 may become 3. The original is
    // closed even when the copy fails and -1 is returned.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(above_stdio(fds[0]));
    write_end.reset(above_stdio(fds[1]));
    return read_end.valid() && write_end.valid();
}

}  // namespace e2e
