// What the fault tests share: a job with time to spare, the bytes an entry takes, sources
// laid out with a fixed stamp, libfiu's preload libraries, and the first transfer of pages
// in a trace.
#pragma once

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/compose_destination.h"
#include "e2e/console_texts.h"
#include "e2e/harness.h"
#include "e2e/trace.h"

namespace faults {

inline e2e::Run job_of(std::vector<std::string> args) { return e2e::job(std::move(args), 60); }

// Bytes one source takes in the destination: descriptor, pages made even, four zero bytes.
inline std::size_t entry_bytes(std::size_t size) { return compose::DescriptorBytes + size + size % 2 + 4; }

// The program moves an entry's pages in transfers of this many bytes.
inline constexpr std::size_t TransferBytes = 1024 * 1024;

inline ::testing::AssertionResult exited_normally(const e2e::Result& res)
{
    if (res.timed_out) return ::testing::AssertionFailure() << "timed out";
    if (res.signal != 0) return ::testing::AssertionFailure() << "killed by signal " << res.signal;
    return ::testing::AssertionSuccess();
}

struct Source {
    std::string name;  // as the program prints it
    std::size_t size;
};

inline void lay_out(const e2e::TempDir& dir, const std::vector<Source>& sources)
{
    std::uint32_t seed = 1;
    for (const Source& s : sources) {
        dir.write(s.name, e2e::random_bytes(s.size, seed++));
        // The same source stamp in every directory, whenever it was made.
        dir.set_mtime(s.name, 1992, 10, 9, 14, 36, 0, "UTC");
    }
}

// Where each entry's descriptor begins when the sources are converted in this order.
inline std::vector<std::size_t> starts_of(const std::vector<Source>& sources)
{
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    for (const Source& s : sources) {
        starts.push_back(at);
        at += entry_bytes(s.size);
    }
    return starts;
}

// The job's writes to the destination at dest_path, traced into the file "trace"; a `when`
// of an injection into write counts those alone.
inline e2e::Tracing destination_writes(const std::string& dest_path)
{
    e2e::Tracing tracing;
    tracing.output = "trace";
    tracing.calls = {"write"};
    tracing.paths = {dest_path};
    tracing.strings = false;
    return tracing;
}

// The index, counted from 1, of the first call whose count is that of a whole transfer.
inline int first_transfer(const std::vector<e2e::TracedCall>& calls)
{
    auto at =
        std::find_if(calls.begin(), calls.end(), [](const e2e::TracedCall& c) { return c.count() == TransferBytes; });
    return at == calls.end() ? 0 : at->nth;
}

// --- libfiu -------------------------------------------------------------------------------

inline const std::string FiuRun = e2e::fiu_preload("run");
inline const std::string FiuPosix = e2e::fiu_preload("posix");

// The sanitizer runtime of this build, when there is one: libfiu's preload library wraps
// malloc as well, and must come after the sanitizer's, which would otherwise start up on
// a wrapper with nothing behind it yet.
inline std::string sanitizer_runtime()
{
    std::string found;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("/libasan.so") == std::string_view::npos) return 0;
            *static_cast<std::string*>(data) = name;
            return 1;
        },
        &found);
    return found;
}

// Why libfiu cannot be used here, or empty.
inline std::string fiu_missing()
{
    if (::access(FiuPosix.c_str(), R_OK) != 0) return "libfiu's preload libraries are not installed";
    if (e2e::sanitized() && sanitizer_runtime().empty()) return "no shared sanitizer runtime to preload";
    return {};
}

// Makes the first call of one POSIX function in the child fail with EIO, or the error
// given. Before main neither the loader nor a sanitizer runtime calls these through the C
// library, so the first call is the program's own.
inline e2e::Run failing_once(e2e::Run r, const std::string& point, int error = EIO)
{
    std::string preload = FiuRun + " " + FiuPosix;
    if (e2e::sanitized()) preload = sanitizer_runtime() + " " + preload;
    r.env.push_back({"LD_PRELOAD", preload});
    r.env.push_back({"FIU_ENABLE", "enable name=" + point + ",failinfo=" + std::to_string(error) + ",onetime=1"});
    r.env.push_back({"FIU_CTRL_FIFO", ""});
    return r;
}

}  // namespace faults
