// A real full disk: a small tmpfs, mounted by the test (as root; otherwise the test reports
// itself skipped), holds the destination. The Windows programs reach it under wine as a
// drive of their own. The job ends with "Disk full" (101) and the destination holds the
// bytes of the whole job up to the end of the volume; q57 extract onto such a volume ends
// with 2 and leaves neither a temporary file nor a half-written entry.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "e2e/faults.h"

namespace {

using e2e::crlf;
using e2e::Result;
using e2e::TempDir;

constexpr const char* ConversionMoment = "718707900";  // 1992-10-10 09:05 UTC

// A tmpfs of 64 KiB at dir/vol, and, for the Windows programs, the wine drive that names it.
class Volume {
public:
    explicit Volume(const TempDir& dir) : path(dir.file("vol"))
    {
        if (::geteuid() != 0) {
            why_not = "mounting a tmpfs needs root";
            return;
        }
        dir.mkdir("vol");
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) {
            why_not = std::string("the host refuses to mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted = true;
        if (windows()) lend_to_wine();
    }
    ~Volume()
    {
        if (!drive_link.empty()) ::unlink(drive_link.c_str());
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    static bool windows() { return std::string_view(DIROZEVI_BINARY).ends_with(".exe"); }

    // The name of a file on the volume as the program under test writes it.
    std::string name(const std::string& file) const
    {
        return windows() ? std::string(1, drive) + ":\\" + file : "vol/" + file;
    }
    std::size_t capacity() const
    {
        struct statvfs st {};
        return ::statvfs(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.f_blocks) * st.f_frsize : 0;
    }

    std::string path;
    std::string why_not;

private:
    // A letter of wine's prefix that nothing holds, made a link to the volume.
    void lend_to_wine()
    {
        const char* prefix = std::getenv("WINEPREFIX");
        if (prefix == nullptr) {
            why_not = "WINEPREFIX is not set";
            return;
        }
        for (char letter = 'r'; letter <= 'y'; ++letter) {
            const std::string link = std::string(prefix) + "/dosdevices/" + letter + ":";
            if (::symlink(path.c_str(), link.c_str()) == 0) {
                drive = letter;
                drive_link = link;
                return;
            }
        }
        why_not = "no free drive letter in the wine prefix";
    }

    bool mounted = false;
    char drive = 0;
    std::string drive_link;
};

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        names.push_back(std::filesystem::relative(e.path(), dir).string());
    return names;
}

const std::vector<faults::Source> Sources = {{"a.QDX", 30000}, {"b.QDX", 90000}};

Result job_onto(const TempDir& dir, const std::string& destination)
{
    e2e::Run r = faults::job_of({"=" + destination, "a", "b"});
    r.env = {{"SOURCE_DATE_EPOCH", ConversionMoment}};
    return e2e::run(dir, r);
}

TEST(FaultsFullVolume, JobThatFillsTheVolumeEndsWithDiskFullAndKeepsWhatFitted)
{
    TempDir reference_dir;
    faults::lay_out(reference_dir, Sources);
    const Result whole = job_onto(reference_dir, "out");
    ASSERT_EQ(whole.exit_code, 0) << whole.out;
    const std::string full = reference_dir.read("out.Q57");

    TempDir dir;
    faults::lay_out(dir, Sources);
    Volume vol(dir);
    if (!vol.why_not.empty()) GTEST_SKIP() << vol.why_not;
    ASSERT_LT(vol.capacity(), full.size());
    const Result res = job_onto(dir, vol.name("out"));
    ASSERT_TRUE(faults::exited_normally(res));
    EXPECT_EQ(res.exit_code, 101) << res.out;
    EXPECT_TRUE(res.out.ends_with(crlf({"*** Disk full"}))) << res.out;
    const std::string dest = dir.read("vol/out.Q57");
    EXPECT_EQ(dest.size(), vol.capacity());
    EXPECT_TRUE(e2e::bytes_equal(full.substr(0, dest.size()), dest));
    EXPECT_EQ(names_in(vol.path), std::vector<std::string>{"out.Q57"});
}

TEST(FaultsFullVolume, ExtractionOntoAFullVolumeLeavesNoTemporaryOrHalfWrittenFile)
{
    TempDir dir;
    faults::lay_out(dir, Sources);
    ASSERT_EQ(job_onto(dir, "out").exit_code, 0);
    Volume vol(dir);
    if (!vol.why_not.empty()) GTEST_SKIP() << vol.why_not;
    dir.mkdir("vol/x");
    e2e::Run r;
    r.program = Q57_BINARY;
    r.args = {"extract", "out.Q57", vol.name("x")};
    const Result res = e2e::run(dir, r);
    ASSERT_TRUE(faults::exited_normally(res));
    EXPECT_EQ(res.exit_code, 2) << res.err;
    EXPECT_TRUE(res.err.starts_with("q57: ")) << res.err;
    // The first entry fits and is whole; the second does not, and leaves nothing.
    EXPECT_EQ(names_in(vol.path + "/x"), std::vector<std::string>{"aQDX"});
    EXPECT_EQ(dir.read("vol/x/aQDX"), dir.read("a.QDX"));
}

}  // namespace
