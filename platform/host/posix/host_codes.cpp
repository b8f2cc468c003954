// The one table from the host's errors to the old system's codes.
#include <cerrno>

#include "platform/host/host_seam.h"

// EIO depends on the direction.
IoResultCode code_from_host_error(int host_error, HostOp op)
{
    // clang-format off
    switch (host_error) {
    case ENOENT: return 2;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EISDIR: case ETXTBSY: case EEXIST: return 5;
    case EBADF: return 6;
    case EROFS: return 150;
    case ENXIO: case ENODEV: return 152;
    case EPIPE: return 160;
    case EIO: return op == HostOp::Read ? 161 : 160;
    default: return 162;
    }
    // clang-format on
}
