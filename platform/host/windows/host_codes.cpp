// The one table from the host's errors to the old system's codes: most are the same number.
#include <windows.h>

#include "platform/host/host_seam.h"

IoResultCode code_from_host_error(int host_error, HostOp op)
{
    switch (static_cast<DWORD>(host_error)) {
    case ERROR_FILE_NOT_FOUND: return 2;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE: return 3;
    case ERROR_TOO_MANY_OPEN_FILES: return 4;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return 5;
    case ERROR_INVALID_HANDLE: return 6;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return op == HostOp::Write ? 160 : 162;  // no reader left
    default: break;
    }
    // The device errors are the old system's device error numbers plus 19.
    if (host_error >= ERROR_WRITE_PROTECT && host_error <= ERROR_GEN_FAILURE)
        return static_cast<IoResultCode>(150 + (host_error - ERROR_WRITE_PROTECT));
    return 162;
}
