// Runs whose every write to a regular file is cut short by a preloaded shim
// (short_write_shim.cpp): the host takes half of each write, as it may.
#pragma once

#include <unistd.h>

#include <string>

#include "e2e/faults.h"
#include "e2e/harness.h"

namespace e2e {

// Why the shim cannot be used here, or empty.
inline std::string short_writes_missing()
{
    if (::access(DIROZEVI_SHORT_WRITE_SHIM, R_OK) != 0) return "the short-write shim was not built";
    if (sanitized() && faults::sanitizer_runtime().empty()) return "no shared sanitizer runtime to preload";
    return {};
}

// The run with every write to a regular file cut short; each cut adds a byte to the file
// at log, an absolute path.
inline Run with_short_writes(Run r, const std::string& log)
{
    std::string preload = DIROZEVI_SHORT_WRITE_SHIM;
    if (sanitized()) preload = faults::sanitizer_runtime() + " " + preload;
    r.env.push_back({"LD_PRELOAD", preload});
    r.env.push_back({"DIROZEVI_SHORT_WRITE_LOG", log});
    return r;
}

}  // namespace e2e
