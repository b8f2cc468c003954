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

#include "host_seam.h"

using PlainError = int;
inline constexpr PlainError PlainNotRegular = -1;  // not a regular file
inline constexpr PlainError PlainShortRead = -2;   // the file ended before the bytes asked for
inline constexpr PlainError PlainSymlink = -3;     // a symbolic link, not followed
inline constexpr PlainError PlainExists = -4;      // the name is taken and may not be replaced
inline constexpr PlainError PlainIsInput = -5;     // the name is the file being read

// Called first by a tool: a file-size limit then fails a write with EFBIG, which is
// reported, instead of ending the process with a signal.
void plain_start();

struct PlainFile {
    HostHandle handle = NoHandle;
    std::uint64_t size = 0;  // at opening, for reading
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
// Closes a file that is open; a file not open is left alone. Reports the host's verdict,
// which matters for a file that was written.
PlainError close_plain(PlainFile& f);

// Opens a directory (following symbolic links) for creating files in it.
PlainError open_plain_directory(PlainDirectory& d, const char* path);
void close_plain_directory(PlainDirectory& d);
// A file written under a temporary name inside a directory, which takes its own name only
// when it is complete: an old file of that name stays as it was until then, and other
// names of the old file (hard links) are never touched.
struct PlainReplacement {
    PlainFile file;
    std::string name;       // the name the file is to take
    std::string temp_name;  // the name it is written under
    bool replace = false;
};
// Begins writing name, a single path component, inside d. Refused before anything is made:
// PlainIsInput when name is the file input itself (same device and inode); without
// replace PlainExists for an existing entry of any kind; with replace PlainSymlink for a
// symbolic link (never followed) and PlainNotRegular or the host's "is a directory" for
// anything but a regular file. The temporary file is new, made in d without following a
// link.
PlainError begin_replacement(const PlainDirectory& d, const char* name, bool replace, const PlainFile& input,
                             PlainReplacement& r);
// Writes the rest of the file to the disk and gives it its name: in one step over the old
// file with replace, without replace only while the name is still free (PlainExists).
// On failure the temporary file is removed and the name is as it was.
PlainError finish_replacement(const PlainDirectory& d, PlainReplacement& r);
// Gives up a replacement: the temporary file is removed, the name is as it was.
void abandon_replacement(const PlainDirectory& d, PlainReplacement& r);
// Writes all count bytes at the file position, retrying partial writes and EINTR.
PlainError write_plain(PlainFile& f, const void* data, std::size_t count);

// Standard output, collected and written in blocks; flush_standard_output writes what is
// collected and reports the first failure met since the start (later text is dropped).
void write_standard_output(std::string_view text);
PlainError flush_standard_output();
// Standard error, written at once; failures are ignored, there being nowhere to report them.
void write_standard_error(std::string_view text);

// The text for a code: the host's message for a host error, ours for the others.
std::string_view plain_error_text(PlainError code);
