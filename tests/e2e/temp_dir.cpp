// Throwaway directories under the build tree's test work directory, and the files in them.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "e2e/harness.h"
#include "e2e/harness_fds.h"

namespace e2e {
namespace {

// A test may take the rights away from a directory; removal needs them back.
void make_removable(const std::filesystem::path& p)
{
    // lstat keeps a symlink from passing as a directory; the chmod and the walk below would follow
    // it out of the tree.
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    ::chmod(p.c_str(), (st.st_mode & 07777) | S_IRWXU);
    // Listing needs the rights just given back, so a parent comes before its children. A listing
    // error ends the loop quietly.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        make_removable(it->path());
}

void create_parent(const std::string& path)
{
    // The error is dropped because the open, symlink or mkfifo that follows fails on a missing
    // parent and reports it.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
}

// TZ is process-wide state, so switching it must not interleave.
std::mutex tz_mutex;

std::time_t local_to_epoch(std::tm tm, const char* tz)
{
    if (std::strcmp(tz, "UTC") == 0) return ::timegm(&tm);
    std::lock_guard lock(tz_mutex);
    const char* old = std::getenv("TZ");
    // Copied because setenv may overwrite the string getenv returned; nullopt keeps an unset TZ
    // apart from an empty one.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TZ", tz, 1);
    ::tzset();
    // Lets mktime work out from the zone whether summer time held. The 0 in the caller's zeroed tm
    // would claim standard time and shift a summer date, usually by an hour.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    return t;
}

}  // namespace

TempDir::TempDir() : TempDir(DIROZEVI_TEST_WORK_DIR "/dirozevi-e2e-XXXXXX") {}

TempDir::TempDir(std::string pattern)
{
    std::error_code made;
    // mkdtemp makes only the last component. A failure here surfaces as mkdtemp's own, which
    // throws.
    std::filesystem::create_directories(std::filesystem::path(pattern).parent_path(), made);
    // mkdtemp replaces the X's in place, so pattern holds the real name from here on.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern + ": " + error_text(errno));
    // Canonical, so paths the program prints match the ones tests build.
    char* real = ::realpath(pattern.c_str(), nullptr);
    root = real ? real : pattern;
    std::free(real);
}

TempDir::~TempDir()
{
    // Rights come back first, or remove_all could not empty a directory a test had locked. Its
    // error_code form leaves remains behind rather than throw from a destructor.
    make_removable(root);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

std::string TempDir::file(std::string_view rel) const
{
    if (rel.empty()) return root;
    return root + "/" + std::string(rel);
}

void TempDir::write(std::string_view rel, std::string_view bytes) const
{
    const std::string p = file(rel);
    create_parent(p);
    UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        ADD_FAILURE() << "cannot create " << p << ": " << error_text(errno);
        return;
    }
    // One write may take only part of the bytes, so the view shrinks by what was taken. Empty
    // bytes skip the loop and leave an empty file.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "cannot write " << p << ": " << error_text(errno);
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string TempDir::read(std::string_view rel) const
{
    const std::string p = file(rel);
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        ADD_FAILURE() << "cannot open " << p << ": " << error_text(errno);
        return {};
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ADD_FAILURE() << "cannot read " << p << ": " << error_text(errno);
            // What was read so far is dropped. The caller gets the same empty string as for an
            // empty file; only the recorded failure tells them apart.
            return {};
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool TempDir::exists(std::string_view rel) const
{
    struct stat st;
    // lstat looks at the link itself, so a symlink counts even when its target is missing.
    return ::lstat(file(rel).c_str(), &st) == 0;
}

std::set<std::string> TempDir::files() const
{
    std::set<std::string> names;
    std::error_code ec;  // a link that leads nowhere (a loop) is listed, not followed
    // is_directory follows links, so a link to a directory is neither listed nor entered.
    // Directories add no name of their own, so an empty one does not show.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (!e.is_directory(ec)) names.insert(e.path().lexically_relative(root).string());
    return names;
}

void TempDir::mkdir(std::string_view rel) const
{
    std::error_code ec;
    std::filesystem::create_directories(file(rel), ec);
    if (ec) ADD_FAILURE() << "cannot create directory " << file(rel) << ": " << ec.message();
}

void TempDir::set_mtime(std::string_view rel, int year, int month, int day, int hour, int minute, int second,
                        const char* tz) const
{
    // tm counts years from 1900 and months from 0: 1992-10-09 becomes 92, 9, 9.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // UTIME_OMIT leaves the access time as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, {local_to_epoch(tm, tz), 0}};
    if (::utimensat(AT_FDCWD, file(rel).c_str(), times, 0) != 0)
        ADD_FAILURE() << "cannot set mtime of " << file(rel) << ": " << error_text(errno);
}

void TempDir::chmod(std::string_view rel, mode_t mode) const
{
    if (::chmod(file(rel).c_str(), mode) != 0)
        ADD_FAILURE() << "cannot chmod " << file(rel) << ": " << error_text(errno);
}

void TempDir::symlink(std::string_view target, std::string_view rel) const
{
    const std::string p = file(rel);
    create_parent(p);
    // The target is stored as given and need not exist; a relative one is resolved from the link's
    // own directory, not from root.
    if (::symlink(std::string(target).c_str(), p.c_str()) != 0)
        ADD_FAILURE() << "cannot create symlink " << p << ": " << error_text(errno);
}

void TempDir::mkfifo(std::string_view rel) const
{
    const std::string p = file(rel);
    create_parent(p);
    if (::mkfifo(p.c_str(), 0644) != 0) ADD_FAILURE() << "cannot create fifo " << p << ": " << error_text(errno);
}

void make_items(const TempDir& dir, const std::vector<Item>& items)
{
    for (const Item& item : items) {
        switch (item.kind) {
        case ItemKind::File: dir.write(item.name, item.bytes); break;
        case ItemKind::Directory: dir.mkdir(item.name); break;
        case ItemKind::Fifo: dir.mkfifo(item.name); break;
        case ItemKind::Symlink: dir.symlink(item.bytes, item.name); break;
        // bytes names the existing file, so that item must come earlier in the list. Unlike the
        // other kinds, no parent directory is made for the new name.
        case ItemKind::HardLink:
            if (::link(dir.file(item.bytes).c_str(), dir.file(item.name).c_str()) != 0)
                ADD_FAILURE() << "cannot link " << dir.file(item.name) << ": " << error_text(errno);
            break;
        }
    }
}

}  // namespace e2e
