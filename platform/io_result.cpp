// The pending I/O result code and the host error table.
#include "io_result.h"

#include <cerrno>

namespace {
IoResultCode Pending = 0;
}

void set_io_result(IoResultCode code) { Pending = code; }

IoResultCode take_io_result()
{
    IoResultCode code = Pending;
    Pending = 0;
    return code;
}

bool io_result_pending() { return Pending != 0; }

// The one table from host errors to the old system's codes. EIO depends on the direction.
IoResultCode code_from_errno(int host_errno, HostOp op)
{
    switch (host_errno) {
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
}
