// The one pending I/O result code of the process.
//
// A failing file or console operation sets it (replacing an earlier one), a successful one
// leaves it alone; take_io_result returns and clears it.
#pragma once

#include <cstdint>

using IoResultCode = std::uint16_t;

void set_io_result(IoResultCode code);
IoResultCode take_io_result();
bool io_result_pending();

// What the host's error number means to the old system, for the operation that met it.
// Defined once per host, on the host's side of the seam.
enum class HostOp { Open, Read, Write, Close, Other };
IoResultCode code_from_host_error(int host_error, HostOp op);
