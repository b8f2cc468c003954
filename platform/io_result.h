// The one pending I/O result code of the process.
//
// A failing file or console operation sets it (replacing an earlier one), a successful one
// leaves it alone; take_io_result returns and clears it.
#pragma once

#include "host/host_seam.h"  // IoResultCode, and the host's side that maps its errors to codes

// Asked several times an entry and a character: read and set in place, no call.
extern IoResultCode PendingIoResult;  // 0 for none; used only through the three below

inline void set_io_result(IoResultCode code) { PendingIoResult = code; }

inline IoResultCode take_io_result()
{
    IoResultCode code = PendingIoResult;
    PendingIoResult = 0;
    return code;
}

inline bool io_result_pending() { return PendingIoResult != 0; }
