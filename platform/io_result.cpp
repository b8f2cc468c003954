// The pending I/O result code.
#include "io_result.h"

namespace {
IoResultCode Pending = 0;
}

void set_io_result(IoResultCode code) { Pending = code; }

IoResultCode take_io_result()
{
    IoResultCode code = Pending;
    // Cleared after the copy: a second take with no set in between gives 0.
    Pending = 0;
    return code;
}

bool io_result_pending() { return Pending != 0; }
