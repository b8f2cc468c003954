// Platform-internal: the open that block files and text files share.
#pragma once

#include <string>

#include "host/file_identity.h"
#include "host/host_seam.h"

// Identity of an open handle; not known when the host cannot tell it.
FileIdentity identity_of_handle(HostHandle handle);

// Opens path as a file of this program: only a regular file or a character device, and
// never waiting on a FIFO. The handle, or NoHandle with the pending code set (5 for any
// other kind of file; a failed status query has its own code). status, when given, holds
// what the status query found. A file that its directory lists as a regular file is not
// asked its status when none is wanted.
HostHandle open_host_file(const std::string& path, HostOpen how, FileStatus* status = nullptr,
                          bool listed_regular = false);
