// The one pending I/O result code of the process.
//
// A failing file or console operation sets it (replacing an earlier one), a successful one
// leaves it alone; take_io_result returns and clears it.
#pragma once

#include "host/host_seam.h"  // IoResultCode, and the host's side that maps its errors to codes

void set_io_result(IoResultCode code);
IoResultCode take_io_result();
bool io_result_pending();
