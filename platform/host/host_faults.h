// The failing side of the seam, for tests: built in only with DIROZEVI_HOST_FAULTS (never in
// a shipped build). Each host's side puts HOST_CALL around the host calls a job can see fail;
// without the option it is the call itself.
//
// DIROZEVI_HOST_FAULT in the environment drives it:
//   kind:N:error  the Nth call of that kind (counted from 1 in this process) fails with that
//                 host error number (errno on POSIX, a Win32 error on Windows), as if the host
//                 had said it: the host is not asked, and the side's own handling (a retry, a
//                 short transfer, a lock the file system cannot take) follows as it would.
//                 Standard error then gets "host fault: kind N error\n".
//   trace         standard error gets "host call: kind N\n" before each such call, with
//                 " console" after a write to standard output.
// Unset, every call reaches the host.
#pragma once

#ifdef DIROZEVI_HOST_FAULTS

#include <cstdint>

enum class HostCall : std::uint8_t {
    Open,
    Read,
    Write,
    Close,
    Status,
    List,
    Lock,
    Truncate,
    Sync,
    SetTime,
    SetPermissions,
    Rename,
    Link,
    Remove,
    MakeDirectory,
};

// The error this call is to fail with, or 0 when it is to be made.
int host_fault(HostCall call, bool console);
// On each host's side: makes error the host's last error when it is not 0; true then.
bool host_fault_set(int error);

// The side sets the host's error (errno, SetLastError) through set_error and gives failed,
// the value the call returns when it fails.
#define HOST_CALL_ON(kind, console, failed, call) \
    (host_fault_set(host_fault(HostCall::kind, console)) ? (failed) : (call))
#define HOST_CALL(kind, failed, call) HOST_CALL_ON(kind, false, failed, call)

#else

#define HOST_CALL_ON(kind, console, failed, call) (call)
#define HOST_CALL(kind, failed, call) (call)

#endif
