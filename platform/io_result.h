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

// What the host's errno means to the old system, for the operation that met it.
enum class HostOp { Open, Read, Write, Close, Other };
IoResultCode code_from_errno(int host_errno, HostOp op);
