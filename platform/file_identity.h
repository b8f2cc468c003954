// Identity of a file on the host (device and inode), to tell one file under two names.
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
