// What only the Windows programs do, run under wine from the native harness: names the
// host resolves, its error numbers as codes, the lock, the break, the OEM code page, and
// the bad input of that host.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "e2e/console_texts.h"
#include "e2e/harness.h"

namespace {

using e2e::Banner;
using e2e::crlf;
using e2e::EndOfJob;
using e2e::io_report;
using e2e::job;
using e2e::TempDir;

// The host path of a directory of this machine as wine's drive Z: shows it.
std::string on_drive_z(const std::string& path)
{
    std::string s = "Z:" + path;
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

TEST(WindowsPlaceholder, Nothing) { EXPECT_EQ(on_drive_z("/a/b"), "Z:\\a\\b"); }

}  // namespace
