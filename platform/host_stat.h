// Platform-internal: a file's identity from the host's stat record.
#pragma once

#include <sys/stat.h>

#include "block_file.h"

inline FileIdentity identity_from_stat(const struct stat& st)
{
    return FileIdentity{true, S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}
