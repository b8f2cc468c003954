// Block files on the host: open, create, transfer, size and stamp, errors mapped once.
#include "block_file.h"

#include <ctime>

#include "dependency_file.h"
#include "host_names.h"
#include "file_open.h"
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
    return host_handles_exhausted() ? 4 : code;
}

void begin_open(BlockFile& f)
{
    if (f.state == FileState::Open) close_file(f);
}

// One destination, one job: a file is emptied only once this job holds it, so a file that
// another job is writing keeps its bytes (5). A device is nobody's destination to keep and
// is never held, nor is a file on a host that cannot lock it.
IoResultCode hold_and_empty(HostHandle handle, const FileStatus& status)
{
    if (!status.identity.regular) return 0;
    bool busy = false;
    if (HostError e = host_lock(handle, busy)) return code_from_host_error(e, HostOp::Other);
    if (busy) return 5;
    // Asked again under the lock, as another writer may have come between. A file that is
    // empty already is not truncated: the host takes a truncated file for one being
    // replaced and writes the whole new destination back at its close, which a job would
    // wait for.
    HostStatus st;
    if (HostError e = host_status(handle, st)) return code_from_host_error(e, HostOp::Other);
    if (st.size == 0) return 0;
    if (HostError e = host_truncate(handle)) return code_from_host_error(e, HostOp::Write);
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
        std::size_t n = 0;
        if (HostError e = host_read(f.handle, bytes + done, wanted - done, n))
            return outcome(code_from_host_error(e, HostOp::Read), done, f);
        if (n == 0) break;  // end of file: a short transfer
        done += n;
    }
    return outcome(0, done, f);
}

Moved write_records(BlockFile& f, const void* buffer, std::size_t count)
{
    if (!usable(f)) return Moved{0, 103};
    std::size_t done = 0;
    HostError e = host_write_all(f.handle, buffer, count * f.record_size, done);
    // A full disk takes what it can and sets no code: the caller compares the count.
    return outcome(e != 0 && !host_disk_full(e) ? code_from_host_error(e, HostOp::Write) : 0, done, f);
}

HostOpen open_mode() { return FileOpenMode == 0 ? HostOpen::Read : HostOpen::ReadWrite; }

}  // namespace

void assign_file(BlockFile& f, std::string_view name)
{
    if (f.state == FileState::Open) host_close(f.handle);
    f.name.assign(name);
    f.state = FileState::NotOpen;
    f.handle = NoHandle;
}

void open_file(BlockFile& f, std::uint16_t record_size, const FoundName* found)
{
    check_break();
    if (f.state == FileState::NeverAssigned) return set_io_result(102);
    begin_open(f);
    std::string path;
    if (found != nullptr && found->known()) path = found_path(*found);
    else if (IoResultCode code = resolve_existing(f.name.view(), path)) return set_io_result(open_failure(code));
    HostHandle handle = open_host_file(path, open_mode(), &f.status);
    if (handle == NoHandle) return;
    f.handle = handle;
    f.record_size = record_size;
    f.state = FileState::Open;
    note_opened(path, f.status.identity);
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
    HostHandle handle = open_host_file(path, open_mode(), nullptr, listed_regular);
    if (handle == NoHandle) return false;
    host_close(handle);
    return true;
}

void create_file(BlockFile& f, std::uint16_t record_size)
{
    check_break();
    if (f.state == FileState::NeverAssigned) return set_io_result(102);
    begin_open(f);
    std::string path;
    if (IoResultCode code = resolve_for_create(f.name.view(), path)) return set_io_result(open_failure(code));
    HostHandle handle = open_host_file(path, HostOpen::Create, &f.status);
    if (handle == NoHandle) return;
    if (IoResultCode code = hold_and_empty(handle, f.status)) {
        host_close(handle);
        return set_io_result(code);
    }
    note_created(path);
    note_destination(path);
    f.handle = handle;
    f.record_size = record_size;
    f.state = FileState::Open;
}

void close_file(BlockFile& f)
{
    check_break();
    if (f.state != FileState::Open) return set_io_result(103);
    HostError e = host_close(f.handle);
    f.handle = NoHandle;
    f.state = FileState::NotOpen;
    if (e != 0) set_io_result(code_from_host_error(e, HostOp::Close));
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
    HostStatus st;
    if (HostError e = host_status(f.handle, st)) {
        set_io_result(code_from_host_error(e, HostOp::Other));
        return 0;
    }
    return st.size / f.record_size;
}

void file_stamp(BlockFile& f, DateTimeFields& fields)
{
    check_break();
    fields = DateTimeFields{1980, 0, 0, 0, 0, 0};
    if (f.state != FileState::Open) return;
    std::time_t stamp = static_cast<std::time_t>(f.status.modified);
    if (!f.status.read_only) {
        HostStatus st;
        if (host_status(f.handle, st) != 0) return;
        stamp = static_cast<std::time_t>(st.modified);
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
    HostStatus st;
    return resolved == 0 && host_path_status(path.c_str(), true, st) == 0 ? st.identity : FileIdentity{};
}

}  // namespace

FileIdentity identity_of_name(std::string_view name, const FoundName* found)
{
    std::string path;
    if (found != nullptr && found->known()) return identity_of_path(0, found_path(*found));
    IoResultCode code = resolve_existing(name, path);
    return identity_of_path(code, path);
}

bool names_host_path(std::string_view name)
{
    std::string path;
    IoResultCode code = resolve_existing(name, path);
    if (code != 0 && code != 2 && code != 3) return true;  // a lookup the host refused
    // Nothing found without case: the host, asked of the name as written, tells why.
    if (code != 0) path = host_path_as_written(name);
    HostStatus st;
    if (HostError e = host_path_status(path.c_str(), true, st)) return !host_error_names_nothing(e);
    HostStatus root;
    return !(st.kind == HostKind::Directory && host_path_status("/", true, root) == 0 &&
             root.identity.device == st.identity.device && root.identity.inode == st.identity.inode);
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
