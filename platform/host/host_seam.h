// The host seam: every call that platform/ makes of the host, and nothing above it.
//
// One implementation per host, each in a folder of its own beside this header (posix/,
// windows/), chosen by the build in platform/CMakeLists.txt. A handle is an opaque
// pointer-sized number; a failure returns the host's own error number (0 for none), which
// dirozevi's semantic files hand to code_from_host_error (below) and q57 keeps as a
// PlainError; only the predicates below ask what an error means. An interrupted call is
// retried here, on the host's side; before each retry it runs the interrupt check that the
// program installed (host_check_on_interrupt), which may end the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "file_identity.h"

using HostHandle = std::intptr_t;
inline constexpr HostHandle NoHandle = -1;
using HostError = int;  // the host's error number; 0 for none

// ---- what an error means -----------------------------------------------------------------

bool host_error_missing(HostError e);  // no such entry
// The path names nothing: no such entry, a part before the last that is no directory, or
// a name the host cannot hold at all.
bool host_error_names_nothing(HostError e);
bool host_error_denied(HostError e);            // the host refuses access
bool host_error_exists(HostError e);            // the name is taken
bool host_disk_full(HostError e);               // a full disk or file-size limit: a short transfer
bool host_error_unsupported(HostError e);       // the host or its file system cannot do it
HostError host_error_is_directory();            // the error for "is a directory"
std::string_view host_error_text(HostError e);  // the host's message

// What the host's error number means to the old system (a pending I/O result code,
// io_result.h) for the operation that met it: each host's one table, in its host_codes.cpp.
// Only dirozevi's platform asks it.
using IoResultCode = std::uint16_t;
enum class HostOp { Open, Read, Write, Close, Other };
IoResultCode code_from_host_error(HostError host_error, HostOp op);

// ---- names -------------------------------------------------------------------------------

// The code a program holds its names and its command line in: the old system's console
// code page (dirozevi) or UTF-8 (the tools).
enum class HostText : std::uint8_t { Oem, Utf8 };
// The program's arguments in that code, which from then on is also the code of every name
// and environment value that passes the seam. Called once, before any other host call
// that takes a name; the arguments live for the whole process. POSIX hands over the bytes
// as they came.
void host_arguments(HostText text, int& argc, char**& argv);

// True when the host itself resolves a name as the old system wrote it (drive letters,
// "\" and "/", case decided by its file system): names are then passed as they stand and
// no case-blind index is kept.
bool host_names_as_given();
// Separators of a host path, and whether a path leaves nothing to the working directory.
bool host_is_separator(char c);
bool host_path_is_absolute(std::string_view path);
// Why name, one component, cannot be a file of its own in a directory of this host; empty
// when it can.
std::string_view host_name_refusal(std::string_view name);

// ---- files -------------------------------------------------------------------------------

enum class HostKind : std::uint8_t { Unknown, Regular, Directory, Device, Symlink, Other };

struct HostStatus {
    HostKind kind = HostKind::Unknown;
    FileIdentity identity;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970
    unsigned permissions = 0;   // who may read, write and run it (the low nine bits on POSIX)
};

enum class HostOpen : std::uint8_t {
    Read,           // an existing file, read-only; never waits on a FIFO or device
    ReadWrite,      // an existing file, read and write; never waits
    Create,         // read and write, made when missing, kept as it is when present; never waits
    CreateNew,      // write-only, only a new file, never through a symbolic link
    CreatePrivate,  // as CreateNew, open to its owner only
    // Write-only, a new file without a name in the directory `in` (path is ignored), named
    // later by host_link_unnamed_in; host_error_unsupported where the host or the file
    // system cannot make such a file or could not name it.
    CreateUnnamed,
    Directory,  // a directory (links followed), for opening names inside it
    // A directory that is refused when it is a symbolic link (a reparse point on Windows):
    // one the program has just made, which nobody may have swapped for a link meanwhile.
    DirectoryNoLink,
};

// Opens path, relative to the directory `in` when one is given, else to the working
// directory. A name inside a directory (`in` here, and the *_in calls) is one name as
// dirozevi writes it into a destination: in the old system's console code page whatever
// the program's own code, so that q57 extracts every entry under the name it was given.
// The handle is closed when a program is started and never becomes a terminal that
// controls the process.
HostError host_open(const char* path, HostOpen how, HostHandle& handle, HostHandle in = NoHandle);
// Closed in every case; an interrupted close counts as done.
HostError host_close(HostHandle handle);
// An open device may from now on wait for data (the open did not let it).
void host_allow_waiting(HostHandle handle);

HostError host_status(HostHandle handle, HostStatus& status);
// Status of a path; follow_link false asks of a symbolic link itself.
HostError host_path_status(const char* path, bool follow_link, HostStatus& status);
// Status of name inside the open directory, never following a symbolic link.
HostError host_status_in(HostHandle directory, const char* name, HostStatus& status);

// One read of at most count bytes; done is 0 at the end of the data.
HostError host_read(HostHandle handle, void* buffer, std::size_t count, std::size_t& done);
// Exactly count bytes at offset unless the data ends first (done < count, no error).
HostError host_read_at(HostHandle handle, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& done);
// Writes until all count bytes are taken, retrying partial writes. done holds what was
// taken; a host that takes nothing without saying why counts as a full disk.
HostError host_write_all(HostHandle handle, const void* bytes, std::size_t count, std::size_t& done);
// One attempt, nothing retried: for the last words of a process.
void host_write_once(HostHandle handle, const void* bytes, std::size_t count);
HostError host_truncate(HostHandle handle);  // to length 0
HostError host_sync(HostHandle handle);      // to the disk
// Everything the host holds for the file system of the open file or directory, to the disk.
HostError host_sync_file_system(HostHandle handle);
// A file of a batch that host_sync_file_system is to write to the disk together: 0 at once
// where that call writes the whole file system, else the file's own sync here.
HostError host_sync_in_batch(HostHandle handle);
HostError host_set_permissions(HostHandle handle, unsigned permissions);  // as HostStatus holds them
HostError host_set_modified(HostHandle handle, std::time_t moment);       // the access time is left

// An exclusive lock, never waited for. busy: another holder has it. A host (or file
// system) that cannot lock the file returns 0 and leaves the file unlocked.
HostError host_lock(HostHandle handle, bool& busy);

// Names inside an open directory. A host without links (Windows) moves from to to in
// host_link_in, so that from may be gone after it.
HostError host_rename_in(HostHandle directory, const char* from, const char* to);  // replaces to
HostError host_link_in(HostHandle directory, const char* from, const char* to);    // to must be free
HostError host_remove_in(HostHandle directory, const char* name);
// A file opened CreateUnnamed takes the name `to` in the directory; to must be free.
HostError host_link_unnamed_in(HostHandle file, HostHandle directory, const char* to);
// One directory, made with the default permissions; its parent must exist.
HostError host_make_directory(const char* path);

// Calls entry for every name in dir ("" is the working directory) with the kind its
// listing tells (Unknown when it does not tell). When the listing starts over after an
// interruption, restart is called first. opened is false when the directory could not be
// opened; identity is the directory's own.
struct HostListingSink {
    void (*entry)(void* context, std::string_view name, HostKind kind);
    void (*restart)(void* context);
    void* context;
};
HostError host_list_directory(const std::string& dir, const HostListingSink& sink, FileIdentity& identity,
                              bool& opened);

// The check the seam runs where a call can be interrupted: before an interrupted call is
// made again (a host without interrupted calls runs it before an open, a read and each
// write). None until a program installs one; dirozevi's (check_break) ends the process
// when an operator break is pending; q57 installs none.
void host_check_on_interrupt(void (*check)());

// True when the process has no handle left to open anything with.
bool host_handles_exhausted();

// The working directory as an absolute path; empty when the host cannot tell.
std::string host_working_directory();
// path with every symbolic link resolved; false when it cannot be.
bool host_real_path(const std::string& path, std::string& real);

// ---- console and process -----------------------------------------------------------------

HostHandle host_standard_input();
HostHandle host_standard_output();
HostHandle host_standard_error();
bool host_is_terminal(HostHandle handle);
// A standard handle that is closed at start-up is held by the null device, read-only.
void host_hold_standard_handles();

// Takes over the operator break, and makes a closed pipe and a file-size limit show as errors of the write instead of signals.
// A break that is ignored at start-up stays ignored.
void host_take_over_signals();
// A file-size limit fails a write instead of ending the process.
void host_ignore_size_limit();
// A request to end the process (SIGINT, SIGTERM and SIGHUP on POSIX), each unless it is
// ignored at start-up, first removes every name given to host_remove_on_termination, then
// ends the process as it would have done without.
void host_take_over_termination();
// Holds requests to end the process back until host_release_termination, so that a name
// and what is known of it change together. Not nested.
void host_hold_termination();
void host_release_termination();
// The most names that a request to end the process removes at once.
inline constexpr std::size_t HostDoomedNames = 1100;
// A name inside an open directory that a request to end the process is to remove; slot
// tells it to host_keep_on_termination. False when the table is full or the name too long
// for it. Called while requests are held.
bool host_remove_on_termination(HostHandle directory, const char* name, std::size_t& slot);
// The name in slot is no longer removed. Called while requests are held.
void host_keep_on_termination(std::size_t slot);
// Not zero once the operator break has arrived since the takeover: read where the program
// checks for a break (many times an entry), so a load and no call.
const std::atomic<int>* host_break_flag();
// From now on a break is handled as it was before the takeover.
void host_release_break();

// The highest address of the stack the process started on, and the most it may grow
// to; false when the host sets no limit.
bool host_stack_extent(int argc, char** argv, std::uintptr_t& top, std::uintptr_t& limit);

[[noreturn]] void host_exit(int status);
unsigned long host_process_id();

// The value of an environment variable; empty when unset.
std::string_view host_environment_value(const char* name);

// ---- clock -------------------------------------------------------------------------------

std::time_t host_now();
bool host_local_time(std::time_t t, std::tm& out);
bool host_utc_time(std::time_t t, std::tm& out);
// A local date and time (tm's year to second; tm_isdst -1 lets the host tell) as a host
// second; false when the host cannot turn it into one.
bool host_local_moment(const std::tm& local, std::time_t& moment);
