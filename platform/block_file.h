// Block files: fixed-size record transfer on files named as the old system named them.
//
// Every routine sets the pending IoResultCode on failure and leaves it alone on success.
// A short transfer (end of file, full disk) is no failure: the caller compares the count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bounded_string.h"
#include "clock.h"
#include "host/file_identity.h"
#include "host_names.h"
#include "host/host_seam.h"

enum class FileState : std::uint8_t { NeverAssigned, NotOpen, Open };

struct BlockFile {
    Name name;  // as assigned, at most 79 characters
    FileState state = FileState::NeverAssigned;
    std::uint16_t record_size = 1;
    HostHandle handle = NoHandle;  // while open
    FileStatus status;             // what the host said of it when it was opened
};

// Access mode for opening an existing file: 2 read and write (default), 0 read-only.
extern std::uint8_t FileOpenMode;

// Stores the name (cut to 79); the file is not open afterwards.
void assign_file(BlockFile& f, std::string_view name);
// Opens an existing file in FileOpenMode; an open file is closed first. Fails with 102 when
// never assigned, 2/3 when missing, 5 for a directory, FIFO or socket; never blocks.
// found, when known, is where a lookup of the file's name found it: it is opened without a
// second lookup.
void open_file(BlockFile& f, std::uint16_t record_size, const FoundName* found = nullptr);
// True when the file opens as open_file would open it; it is closed again at once, and a
// failure sets the pending code as open_file does. A file that its directory's index lists
// as a regular file is not asked its status. found, when given, tells where the lookup
// found it.
bool probe_file(std::string_view name, FoundName* found = nullptr);
// Creates the file, or empties an existing one, for reading and writing. A regular file is
// held for this job (an exclusive lock, not waited for) before it is emptied; one that
// another job holds fails with 5 and keeps its bytes.
void create_file(BlockFile& f, std::uint16_t record_size);
// Closes the file; 103 when not open. The file is not open afterwards in every case.
void close_file(BlockFile& f);
// Writes up to count records; reports the whole records moved. A failure reports 0.
void write_block(BlockFile& f, const void* buffer, std::uint16_t count, std::uint16_t& moved);
// Reads and writes of any length, as the copy of a file's pages makes them. A failure
// sets its code and still reports the whole records moved before it, so that the caller
// can tell where in the transfer it came.
void read_large(BlockFile& f, void* buffer, std::size_t count, std::size_t& moved);
void write_large(BlockFile& f, const void* buffer, std::size_t count, std::size_t& moved);
// Length in records (for a file opened read-only, as it was opened); the file position is
// unchanged. 103 when not open, reporting 0.
std::int64_t file_size(BlockFile& f);
// Modification stamp in local time, second rounded down to even. No code is ever set; a
// stamp that cannot be had or held reads 1980 with every other field 0. While the clock is
// fixed (SOURCE_DATE_EPOCH) the stamp is in UTC, and one later than that moment reads as it.
void file_stamp(BlockFile& f, DateTimeFields& fields);

// Identity of the file a name denotes, without opening it; not known when it is missing.
// found, when known, is where a lookup of the name found it.
FileIdentity identity_of_name(std::string_view name, const FoundName* found = nullptr);
// True when name, an old-style option that begins with a separator, names something of the
// host that the user meant as a file: an existing entry other than the host's root
// directory, or one the host cannot look at (access denied, a loop of links, a name too
// long, an I/O error). Only a path that names nothing leaves it an option.
bool names_host_path(std::string_view name);
// Identity of the file that creating name would empty, asked of the host; not known when
// there is none.
FileIdentity identity_for_create(std::string_view name);
// Identity of an open file; not known when it is not open.
FileIdentity identity_of_file(const BlockFile& f);
