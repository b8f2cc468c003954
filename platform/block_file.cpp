// Block files on the host: open, create, transfer, size and stamp, errors mapped once.
#include "block_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "host_names.h"
#include "host_files.h"
#include "io_result.h"
#include "process.h"

std::uint8_t FileOpenMode = 2;

namespace {

bool usable(BlockFile& f)
{
    check_break();
    if (f.state == FileState::Open) return true;
    set_io_result(103);
    return false;
}

// The old system took a handle before it looked for the file: with none left, a missing
// file is reported as too many open files.
IoResultCode open_failure(IoResultCode code)
{
    if (code != 2 && code != 3) return code;
    int probe = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) return errno == EMFILE || errno == ENFILE ? 4 : code;
    ::close(probe);
    return code;
}

void begin_open(BlockFile& f)
{
    if (f.state == FileState::Open) close_file(f);
}

// One destination, one job: a file is emptied only once this job holds it, so a file that
// another job is writing keeps its bytes (5). A device is nobody's destination to keep and
// is never held, nor is a file on a host that cannot lock it.
IoResultCode hold_and_empty(int fd, const FileStatus& status)
{
    if (!status.identity.regular) return 0;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return 5;
        if (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP) break;
        if (errno != EINTR) return code_from_errno(errno, HostOp::Other);
        check_break();
    }
    // Asked again under the lock, as another writer may have come between. A file that is
    // empty already is not truncated: the host takes a truncated file for one being
    // replaced and writes the whole new destination back at its close, which a job would
    // wait for.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return code_from_errno(errno, HostOp::Other);
    if (st.st_size == 0) return 0;
    while (::ftruncate(fd, 0) != 0) {
        if (errno != EINTR) return code_from_errno(errno, HostOp::Write);
        check_break();
    }
    return 0;
}

// What one transfer moved: whole records, also those before a failure, and the code of
// the failure, which is set as pending as well (0 for none).
struct Moved {
    std::size_t records = 0;
    IoResultCode code = 0;
};

Moved outcome(IoResultCode code, std::size_t bytes, const BlockFile& f)
{
    if (code != 0) set_io_result(code);
    return Moved{bytes / f.record_size, code};
}

// Reads until count records have come or the data ends.
Moved read_records(BlockFile& f, void* buffer, std::size_t count)
{
    if (!usable(f)) return Moved{0, 103};
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t wanted = count * f.record_size;
    std::size_t done = 0;
    while (done < wanted) {
        ssize_t n = ::read(f.handle, bytes + done, wanted - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;  // end of file: a short transfer
        } else if (errno == EINTR) {
            check_break();
        } else {
            return outcome(code_from_errno(errno, HostOp::Read), done, f);
        }
    }
    return outcome(0, done, f);
}

Moved write_records(BlockFile& f, const void* buffer, std::size_t count)
{
    if (!usable(f)) return Moved{0, 103};
    std::size_t done = 0;
    int e = write_all(f.handle, buffer, count * f.record_size, done);
    // A full disk takes what it can and sets no code: the caller compares the count.
    return outcome(e != 0 && !disk_full(e) ? code_from_errno(e, HostOp::Write) : 0, done, f);
}

int open_mode() { return FileOpenMode == 0 ? O_RDONLY : O_RDWR; }

}  // namespace

void assign_file(BlockFile& f, std::string_view name)
{
    if (f.state == FileState::Open) ::close(f.handle);
    f.name.assign(name);
    f.state = FileState::NotOpen;
    f.handle = -1;
}

void open_file(BlockFile& f, std::uint16_t record_size, const FoundName* found)
{
    check_break();
    if (f.state == FileState::NeverAssigned) return set_io_result(102);
    begin_open(f);
    std::string path;
    if (found != nullptr && found->known()) path = found_path(*found);
    else if (IoResultCode code = resolve_existing(f.name.view(), path)) return set_io_result(open_failure(code));
    int fd = open_host_file(path, open_mode(), &f.status);
    if (fd < 0) return;
    f.handle = fd;
    f.record_size = record_size;
    f.state = FileState::Open;
}

bool probe_file(std::string_view name, FoundName* found)
{
    check_break();
    std::string path;
    bool listed_regular = false;
    if (IoResultCode code = resolve_existing(name, path, &listed_regular, found)) {
        set_io_result(open_failure(code));
        return false;
    }
    int fd = open_host_file(path, open_mode(), nullptr, listed_regular);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void create_file(BlockFile& f, std::uint16_t record_size)
{
    check_break();
    if (f.state == FileState::NeverAssigned) return set_io_result(102);
    begin_open(f);
    std::string path;
    if (IoResultCode code = resolve_for_create(f.name.view(), path)) return set_io_result(open_failure(code));
    int fd = open_host_file(path, O_RDWR | O_CREAT, &f.status);
    if (fd < 0) return;
    if (IoResultCode code = hold_and_empty(fd, f.status)) {
        ::close(fd);
        return set_io_result(code);
    }
    note_created(path);
    f.handle = fd;
    f.record_size = record_size;
    f.state = FileState::Open;
}

void close_file(BlockFile& f)
{
    check_break();
    if (f.state != FileState::Open) return set_io_result(103);
    int result = ::close(f.handle);
    int e = errno;
    f.handle = -1;
    f.state = FileState::NotOpen;
    if (result != 0 && e != EINTR) set_io_result(code_from_errno(e, HostOp::Close));
}

// A block transfer reports 0 records after a failure.
void write_block(BlockFile& f, const void* buffer, std::uint16_t count, std::uint16_t& moved)
{
    Moved m = write_records(f, buffer, count);
    moved = m.code != 0 ? 0 : static_cast<std::uint16_t>(m.records);
}

void read_large(BlockFile& f, void* buffer, std::size_t count, std::size_t& moved)
{
    moved = read_records(f, buffer, count).records;
}

void write_large(BlockFile& f, const void* buffer, std::size_t count, std::size_t& moved)
{
    moved = write_records(f, buffer, count).records;
}

std::int64_t file_size(BlockFile& f)
{
    if (!usable(f)) return 0;
    if (f.status.read_only) return f.status.size / f.record_size;
    struct stat st {};
    if (::fstat(f.handle, &st) != 0) {
        set_io_result(code_from_errno(errno, HostOp::Other));
        return 0;
    }
    return static_cast<std::int64_t>(st.st_size) / f.record_size;
}

void file_stamp(BlockFile& f, DateTimeFields& fields)
{
    check_break();
    fields = DateTimeFields{1980, 0, 0, 0, 0, 0};
    if (f.state != FileState::Open) return;
    std::time_t stamp = static_cast<std::time_t>(f.status.modified);
    struct stat st {};
    if (!f.status.read_only) {
        if (::fstat(f.handle, &st) != 0) return;
        stamp = st.st_mtime;
    }
    // A fixed clock is the latest moment any stamp may show: newer files read as made then.
    std::time_t latest = 0;
    if (fixed_moment(latest) && stamp > latest) stamp = latest;
    std::tm local{};
    if (!zone_time(stamp, local)) return;
    int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return;  // the old system cannot hold it
    fields.year = static_cast<std::uint16_t>(year);
    fields.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    fields.day = static_cast<std::uint16_t>(local.tm_mday);
    fields.hour = static_cast<std::uint16_t>(local.tm_hour);
    fields.minute = static_cast<std::uint16_t>(local.tm_min);
    fields.second = static_cast<std::uint16_t>(local.tm_sec / 2 * 2);
}

namespace {

FileIdentity identity_of_path(IoResultCode resolved, const std::string& path)
{
    struct stat st {};
    return resolved == 0 && ::stat(path.c_str(), &st) == 0 ? identity_from_stat(st) : FileIdentity{};
}

}  // namespace

FileIdentity identity_of_name(std::string_view name, const FoundName* found)
{
    std::string path;
    if (found != nullptr && found->known()) return identity_of_path(0, found_path(*found));
    IoResultCode code = resolve_existing(name, path);
    return identity_of_path(code, path);
}

FileIdentity identity_for_create(std::string_view name)
{
    std::string path;
    IoResultCode code = resolve_for_create(name, path);
    return identity_of_path(code, path);
}

FileIdentity identity_of_file(const BlockFile& f)
{
    return f.state == FileState::Open ? f.status.identity : FileIdentity{};
}
