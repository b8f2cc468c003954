// Identity of a file on the host (device and inode), to tell one file under two names, and
// what the host said of a file when it was opened.
#pragma once

#include <cstdint>

struct FileIdentity {
    bool known = false;
    bool regular = false;  // a regular file, not a device
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

inline bool same_file(const FileIdentity& a, const FileIdentity& b)
{
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// What the host said of a file when it was opened. The size and stamp are kept only for a
// file opened read-only, which this program does not change while it is open.
struct FileStatus {
    FileIdentity identity;
    bool read_only = false;  // size and modified hold
    std::int64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970
};
