// End-to-end harness: throwaway directories, child processes with exact
// control over their environment and standard streams, byte-exact checks.
//
// By job: temp_dir.cpp makes the directories and the files in them; spawn.cpp starts a
// child (environment, limits, streams, user) and holds run(); pump.cpp feeds and collects
// the child's streams until it ends; bytes.cpp makes test bytes and compares them.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/needs.h"

namespace e2e {

// A fresh directory under the build tree's test work directory, removed with
// everything in it on destruction. Relative names are resolved against path().
class TempDir {
public:
    TempDir();
    // Made from a mkdtemp pattern elsewhere, for a test that needs a path of another form.
    explicit TempDir(std::string pattern);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return root; }
    std::string file(std::string_view rel) const;

    // Creates missing parent directories.
    void write(std::string_view rel, std::string_view bytes) const;
    // Whole file; ADD_FAILURE and "" when it cannot be read.
    std::string read(std::string_view rel) const;
    // True for any directory entry, a dangling symlink included.
    bool exists(std::string_view rel) const;
    // Every entry below path() that is not a directory, by its relative path.
    std::set<std::string> files() const;
    void mkdir(std::string_view rel) const;
    // Sets the modification time to the given local time in zone `tz`
    // (e.g. "UTC", "Europe/Berlin"); the access time is left alone.
    void set_mtime(std::string_view rel, int year, int month, int day, int hour, int minute, int second,
                   const char* tz) const;
    void chmod(std::string_view rel, mode_t mode) const;
    void symlink(std::string_view target, std::string_view rel) const;
    void mkfifo(std::string_view rel) const;

private:
    std::string root;
};

// One thing a test lays out in a TempDir, for tables whose rows each lay out their own.
enum class ItemKind { File, Directory, Fifo, Symlink, HardLink };
struct Item {
    ItemKind kind;
    std::string name;
    std::string bytes = {};  // a file's content, or the name a link leads to
};
void make_items(const TempDir& dir, const std::vector<Item>& items);

std::string random_bytes(std::size_t n, std::uint32_t seed);

struct Run {
    enum class Out {
        Capture,     // a pipe, collected into Result::out
        DevFull,     // opened on /dev/full
        Closed,      // fd 1 closed
        BrokenPipe,  // a pipe whose read end is already closed
    };

    std::vector<std::string> args;  // argv[1..]
    std::string stdin_bytes;
    bool stdin_closed = false;  // fd 0 closed instead of a pipe
    // Added to (or overriding) the minimal PATH=/usr/bin:/bin, TZ=UTC.
    std::vector<std::pair<std::string, std::string>> env;
    // FAKETIME value; empty means the real clock.
    std::string faketime;
    std::optional<rlim_t> fsize, nofile, as, stack;  // soft limits in the child
    Out out = Out::Capture;
    // Stdout on a pseudo-terminal (raw mode, so bytes arrive unchanged);
    // requires out == Capture.
    bool stdout_is_tty = false;
    // Run by root, the child runs as nobody (uid and gid 65534), so that access rights
    // count; the directory is opened to it, and it starts the program from a descriptor
    // that root opened, however the way to the build tree is barred to it.
    bool unprivileged = false;
    // The child's working directory, relative to the TempDir; empty: the TempDir itself.
    std::string workdir;
    std::string program = DIROZEVI_BINARY;
    int timeout_seconds = 60;  // <= 0: no limit
    // How long the child may take to reach exec before the start is made again.
    int start_wait_seconds = 20;
    // The first start stops short of exec for ever (the harness's own check of that).
    bool stall_first_start = false;
    // Runs on its own thread while the child runs, so it may block waiting
    // for some condition without stalling the stream copying. The child is
    // not reaped before it returns, so signalling the pid is safe; it must
    // return by itself.
    std::function<void(pid_t)> while_running;
};

struct Result {
    std::string out;
    std::string err;
    int exit_code = -1;  // WEXITSTATUS, or -1 when killed by a signal
    int signal = 0;      // terminating signal, or 0
    bool timed_out = false;
};

// Runs how.program with cwd = dir.path() (or how.workdir under it). Safe to call from
// several threads.
Result run(const TempDir& dir, const Run& how);

// For while_running: true once the process sits in a read of its standard input, within
// 20 seconds.
bool reading_standard_input(pid_t pid);

// A job of dirozevi with these parameters. Its time is limited: a FIFO or standard input
// must never be waited on for ever.
inline Run job(std::vector<std::string> args, int timeout_seconds = 30)
{
    Run r;
    r.args = std::move(args);
    r.timeout_seconds = timeout_seconds;
    return r;
}

// Each line followed by "\r\n".
std::string crlf(std::initializer_list<std::string_view> lines);

// Offset, hex and printable columns, 16 bytes a line.
std::string hex_dump(std::string_view bytes);

// On mismatch, names the first differing offset and dumps both sides there.
::testing::AssertionResult bytes_equal(std::string_view expected, std::string_view actual);

// The words put before a program of this build when it is started: the emulator of a
// cross build, as CMake found it ("qemu-s390x -L /usr/s390x-linux-gnu"); none on the host.
const std::vector<std::string>& launcher();
// sh's arguments that run script, in which "$0" "$@" starts program (of this build, so
// through the launcher): the launcher's words and the path go in as positional parameters,
// never into the command text.
std::vector<std::string> sh_args(const std::string& script, const std::string& program);

// Test tools as the build found them, by full path; "" when missing, or when the program
// runs through a launcher they cannot reach into. A test that needs a missing one skips.
bool have_faketime();
std::string strace_program();
// libfiu's preload library "run" or "posix".
std::string fiu_preload(std::string_view which);
std::string python3_program();

bool sanitized();

}  // namespace e2e
