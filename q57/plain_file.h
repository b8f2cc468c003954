// Plain host files for tools: positioned reads of one input, files created inside one
// directory, and the standard output and error streams.
//
// Unlike block files these take host paths as they stand and keep none of the old
// system's rules. Every routine that can fail returns 0 on success or a PlainError code,
// which is the host's error number or one of the negative codes below, taken at once;
// plain_error_text gives its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "layout/date_time.h"
#include "platform/host/host_seam.h"

using PlainError = int;
inline constexpr PlainError PlainNotRegular = -1;       // not a regular file
inline constexpr PlainError PlainShortRead = -2;        // the file ended before the bytes asked for
inline constexpr PlainError PlainSymlink = -3;          // a symbolic link, not followed
inline constexpr PlainError PlainExists = -4;           // the name is taken and may not be replaced
inline constexpr PlainError PlainIsInput = -5;          // the name is the file being read
inline constexpr PlainError PlainNoTemporaryName = -6;  // every temporary name tried is taken
inline constexpr PlainError PlainNoMoment = -7;         // a date and time the host cannot represent

// Called first by a tool, with main's arguments, which it gives back as UTF-8, the code of
// every path the tool names: a file-size limit then fails a write with EFBIG, which is
// reported, instead of ending the process with a signal. A request to end the process
// (SIGINT, SIGTERM or SIGHUP, each unless it was ignored from the start) then first
// removes the temporary name of a file being written, and the process ends as it would
// have without.
void plain_start(int& argc, char**& argv);
// Why name, one path component, cannot be a file of its own on this host (a device name,
// a character the host forbids); empty when it can.
std::string_view plain_name_refusal(std::string_view name);

struct PlainFile {
    HostHandle handle = NoHandle;
    std::uint64_t size = 0;               // at opening, for reading
    std::uint64_t device = 0, inode = 0;  // the file's identity, for reading
};

struct PlainDirectory {
    HostHandle handle = NoHandle;
};

// Opens an existing regular file read-only and takes its size; never blocks on a FIFO.
// On failure the file is not open.
PlainError open_plain_input(PlainFile& f, const char* path);
// Reads exactly count bytes at offset (the file position is not used); PlainShortRead
// when the file is shorter now than the range.
PlainError read_plain_at(const PlainFile& f, std::uint64_t offset, void* buffer, std::size_t count);
// Reads up to count bytes at offset; got says how many, fewer only where the file ends.
PlainError read_plain_some(const PlainFile& f, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got);
// Closes a file that is open; a file not open is left alone. Reports the host's verdict,
// which matters for a file that was written.
PlainError close_plain(PlainFile& f);

// Opens a directory for creating files in it: following symbolic links, or, for one just
// made, refusing one.
PlainError open_plain_directory(PlainDirectory& d, const char* path, bool just_made = false);
// Makes one directory, as mkdir does: its parent must exist. PlainExists when anything
// stands under the name, a dangling symbolic link too.
PlainError make_plain_directory(const char* path);
void close_plain_directory(PlainDirectory& d);
// Writes what the host holds for the file system of d to its disk: new files that were
// not synced one by one are safe once this returns 0.
PlainError sync_plain_directory(const PlainDirectory& d);

// A file written inside a directory that takes its own name only when it is complete: an
// old file of that name stays as it was until then, and other names of the old file (hard
// links) are never touched. Where the host allows it the file has no name at all while it
// is written, so that nothing is left of it whatever ends the process; otherwise it is
// written under a temporary name of its own.
struct PlainReplacement {
    PlainFile file;
    std::string name;             // the name the file is to take
    std::string temp_name;        // the name it stands under for now; empty while it has none
    std::size_t doomed_slot = 0;  // where the end-of-process cleanup holds temp_name
    std::uint64_t bytes = 0;      // written so far
    bool replace = false;         // an old file may be replaced
    bool unnamed = false;         // the file has no name until finish_replacement gives it one
    bool replaces = false;        // an old regular file stood under the name at the beginning
    unsigned mode = 0;            // that file's permission bits, which the new file takes
    std::string stray;            // a temporary name that could not be removed after the file took its name
};

// Files that are to replace old ones, complete and closed under temporary names: one sync
// of the file system writes them all to the disk, and only then does each take its old
// file's name in one step, so that after a crash every name holds the old file or the new
// one whole. Bounded by count and bytes, so that the disk needs room for one batch beside
// the old files; the end-of-process cleanup removes every temporary name of the batch.
struct PendingName {
    std::string temp_name, name;
    std::size_t slot;
};
struct PlainBatch {
    std::vector<PendingName> files;
    std::uint64_t bytes = 0;
};
inline constexpr std::size_t BatchFiles = 1024;
inline constexpr std::uint64_t BatchBytes = 256u << 20;

// Begins writing name, a single path component, inside d. Refused before anything is made:
// PlainIsInput when name is the file input itself (same device and inode); without
// replace PlainExists for an existing entry of any kind; with replace PlainSymlink for a
// symbolic link (never followed) and PlainNotRegular or the host's "is a directory" for
// anything but a regular file. A temporary name is new, made in d without following a link;
// PlainNoTemporaryName when none is free. A new file gets the default mode (0666 less the
// umask), a replacing one is private until it takes the old file's mode at its end.
PlainError begin_replacement(const PlainDirectory& d, const char* name, bool replace, const PlainFile& input,
                             PlainReplacement& r);
// Sets the file's modification time to a local date and time (its access time is left).
PlainError stamp_plain_file(PlainFile& f, const DateTimeFields& local);
// Ends the file: one that replaces an old file (or finds its name taken meanwhile, under
// replace) takes the old file's permission bits and joins batch, to take its name in
// flush_batch; a new file takes a free name at once (PlainExists when it is no longer free)
// and waits for sync_plain_directory. On failure no temporary name is left and the name is
// as it was, unless stray is set: the new file took its name, and the host refused to
// remove the temporary name it had stood under, which stays.
PlainError finish_replacement(const PlainDirectory& d, PlainReplacement& r, PlainBatch& batch);
// Gives up a replacement: the temporary file is removed, the name is as it was.
void abandon_replacement(const PlainDirectory& d, PlainReplacement& r);
// Writes all count bytes at the file position, retrying partial writes and EINTR.
PlainError write_plain(PlainReplacement& r, const void* data, std::size_t count);

// The batch has reached its bound and is to be flushed.
bool batch_full(const PlainBatch& batch);
// Syncs the file system of d once, then renames every file of the batch over its old file.
// On failure failed names the file whose rename failed (empty when the sync did): that one
// and every later one keep their old files, and no temporary name is left. The batch is
// empty afterwards.
PlainError flush_batch(const PlainDirectory& d, PlainBatch& batch, std::string& failed);
// Removes every temporary file of the batch; the old files stay.
void abandon_batch(const PlainDirectory& d, PlainBatch& batch);

// Standard output, collected and written in blocks; flush_standard_output writes what is
// collected and reports the first failure met since the start (later text is dropped).
void write_standard_output(std::string_view text);
// Room for count bytes at the end of the block being collected, for text built in place,
// or null when less is left; commit_standard_output(n) then takes the first n (n at most
// count) as written. Text so put lands where write_standard_output would have put it.
char* standard_output_room(std::size_t count);
void commit_standard_output(std::size_t count);
PlainError flush_standard_output();
// Standard error, written at once; failures are ignored, there being nowhere to report them.
void write_standard_error(std::string_view text);

// The text for a code: the host's message for a host error, ours for the others.
std::string_view plain_error_text(PlainError code);
