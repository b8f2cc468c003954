// The child of one run: its standard streams, how it is started, and how its streams are
// pumped until it ends. Shared by the harness's own files only.
#pragma once

#include <sys/types.h>

#include <chrono>

#include "e2e/harness.h"
#include "e2e/harness_fds.h"

namespace e2e {

// The parent's ends of the child's streams, and the ends the child takes as 0, 1 and 2.
// An invalid child end means that number is closed in the child.
struct ChildStreams {
    UniqueFd in_read, in_write;
    UniqueFd out_read, out_write;
    UniqueFd err_read, err_write;
    bool out_is_tty = false;
};

using Clock = std::chrono::steady_clock;

// What is left until deadline, for poll: at least 0, a millisecond rounded up.
int milliseconds_left(Clock::time_point deadline);

// Opens the streams that how asks for; false after ADD_FAILURE.
bool open_streams(const Run& how, ChildStreams& streams);

// Starts how.program in cwd under how's environment and limits, the child's ends of the
// streams closed here afterwards; with a program_fd of it (not -1) as nobody, from that
// descriptor. The pid, or -1 after ADD_FAILURE; started is false when the child failed
// before its program ran (ADD_FAILURE says why).
pid_t start_child(const Run& how, const std::string& cwd, int program_fd, ChildStreams& streams, bool& started);

// Feeds how.stdin_bytes and collects stdout and stderr into result until the child has
// ended and both are closed, killing its group when how.timeout_seconds runs out.
void pump_streams(const Run& how, pid_t pid, ChildStreams& streams, Result& result);

}  // namespace e2e
