// Platform-internal: the host calls that block files, text files and the console share.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "file_identity.h"

FileIdentity identity_from_stat(const struct stat& st);
// Identity of an open descriptor; not known when the host cannot tell it.
FileIdentity identity_of_handle(int fd);

// Opens path as a file of this program: only a regular file or a character device, and
// never waiting on a FIFO. The descriptor, or -1 with the pending code set (5 for any
// other kind of file; a failed status query has its own code). status, when given, holds
// what the status query found. A file that its directory lists as a regular file is not
// asked its status when none is wanted.
int open_host_file(const std::string& path, int flags, FileStatus* status = nullptr, bool listed_regular = false);

// Writes until all count bytes are taken, retrying partial writes and EINTR (a break
// stops the process). done holds what was taken; the result is 0, or the host error that
// stopped the transfer (ENOSPC when the host took nothing without saying why).
int write_all(int fd, const void* bytes, std::size_t count, std::size_t& done);

// A full disk (or file-size limit): a short transfer, not a failure of the device.
inline bool disk_full(int host_errno) { return host_errno == ENOSPC || host_errno == EDQUOT || host_errno == EFBIG; }
