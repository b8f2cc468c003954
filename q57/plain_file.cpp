// Plain host files for tools: positioned reads, creation inside a directory, std streams.
#include "plain_file.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// A FIFO or device opened without blocking is refused here, before any transfer.
PlainError require_regular(HostHandle handle, PlainFile& f)
{
    HostStatus st;
    if (HostError e = host_status(handle, st)) return e;
    if (st.kind != HostKind::Regular) return PlainNotRegular;
    f.size = static_cast<std::uint64_t>(st.size);
    f.device = st.identity.device;
    f.inode = st.identity.inode;
    host_allow_waiting(handle);
    return 0;
}

// ---- standard output ---------------------------------------------------------------------

constexpr std::size_t OutputBlock = 64 * 1024;
char OutputBuffer[OutputBlock];
std::size_t OutputFilled = 0;
PlainError OutputFailure = 0;

// Every byte of count, or the host error that stopped the transfer.
PlainError write_every_byte(HostHandle handle, const void* data, std::size_t count)
{
    std::size_t done = 0;
    return host_write_all(handle, data, count, done);
}

void drain_output()
{
    if (OutputFailure == 0 && OutputFilled > 0)
        OutputFailure = write_every_byte(host_standard_output(), OutputBuffer, OutputFilled);
    OutputFilled = 0;
}

}  // namespace

void plain_start(int& argc, char**& argv)
{
    host_arguments(HostText::Utf8, argc, argv);
    host_ignore_size_limit();
    host_take_over_termination();
}

std::string_view plain_name_refusal(std::string_view name) { return host_name_refusal(name); }

// ---- input -------------------------------------------------------------------------------

PlainError open_plain_input(PlainFile& f, const char* path)
{
    f = PlainFile{};
    HostHandle handle = NoHandle;
    if (HostError e = host_open(path, HostOpen::Read, handle)) return e;
    if (PlainError e = require_regular(handle, f)) {
        host_close(handle);
        return e;
    }
    f.handle = handle;
    return 0;
}

PlainError read_plain_at(const PlainFile& f, std::uint64_t offset, void* buffer, std::size_t count)
{
    std::size_t done = 0;
    if (HostError e = host_read_at(f.handle, offset, buffer, count, done)) return e;
    return done < count ? PlainShortRead : 0;
}

PlainError read_plain_some(const PlainFile& f, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got)
{
    return host_read_at(f.handle, offset, buffer, count, got);
}

PlainError close_plain(PlainFile& f)
{
    if (f.handle == NoHandle) return 0;
    HostError e = host_close(f.handle);
    f.handle = NoHandle;
    return e;
}

// ---- output directories ------------------------------------------------------------------

PlainError open_plain_directory(PlainDirectory& d, const char* path, bool just_made)
{
    d = PlainDirectory{};
    return host_open(path, just_made ? HostOpen::DirectoryNoLink : HostOpen::Directory, d.handle);
}

PlainError make_plain_directory(const char* path)
{
    HostError e = host_make_directory(path);
    return host_error_exists(e) ? PlainExists : e;
}

void close_plain_directory(PlainDirectory& d)
{
    if (d.handle != NoHandle) host_close(d.handle);
    d.handle = NoHandle;
}

PlainError sync_plain_directory(const PlainDirectory& d) { return host_sync_file_system(d.handle); }

// ---- output files ------------------------------------------------------------------------

namespace {

unsigned TemporaryNames = 0;  // tried by this process, for names of their own
constexpr int TemporaryTries = 100;
bool UnnamedUnsupported = false;  // the host or DIR's file system makes no unnamed files

std::string temporary_name()
{
    return ".q57-" + std::to_string(host_process_id()) + "-" + std::to_string(++TemporaryNames);
}

// What stands under name in d may be replaced as r asks; 0 also when nothing stands there.
// Notes in r whether an old regular file stands there, and its permissions.
PlainError check_target(const PlainDirectory& d, const char* name, const PlainFile& input, PlainReplacement& r)
{
    HostStatus st;
    r.replaces = false;
    if (HostError e = host_status_in(d.handle, name, st)) return host_error_missing(e) ? 0 : e;
    if (input.handle != NoHandle && st.identity.device == input.device && st.identity.inode == input.inode)
        return PlainIsInput;
    if (!r.replace) return PlainExists;
    if (st.kind == HostKind::Symlink) return PlainSymlink;
    if (st.kind == HostKind::Directory) return host_error_is_directory();
    if (st.kind != HostKind::Regular) return PlainNotRegular;
    r.replaces = true;
    r.mode = st.permissions;
    return 0;
}

// ---- temporary names: each known to the end-of-process cleanup while it stands ----

// A file under a temporary name of its own, never an existing entry: a new file only,
// which fails on anything there, links too. A replacing file is private until it takes
// the old file's permissions.
PlainError create_named(const PlainDirectory& d, PlainReplacement& r)
{
    const HostOpen how = r.replaces ? HostOpen::CreatePrivate : HostOpen::CreateNew;
    PlainError e = PlainNoTemporaryName;
    host_hold_termination();
    for (int tries = 0; tries < TemporaryTries; ++tries) {
        std::string temp = temporary_name();
        e = host_open(temp.c_str(), how, r.file.handle, d.handle);
        if (e == 0) {
            if (!host_remove_on_termination(d.handle, temp.c_str(), r.doomed_slot)) {
                close_plain(r.file);
                host_remove_in(d.handle, temp.c_str());
                e = PlainNoTemporaryName;
                break;
            }
            r.temp_name = std::move(temp);
            break;
        }
        if (!host_error_exists(e)) break;
        e = PlainNoTemporaryName;
    }
    host_release_termination();
    return e;
}

// An unnamed file gets a temporary name, to be renamed over the old file. Termination held.
PlainError name_for_now(const PlainDirectory& d, PlainReplacement& r)
{
    for (int tries = 0; tries < TemporaryTries; ++tries) {
        std::string temp = temporary_name();
        HostError e = host_link_unnamed_in(r.file.handle, d.handle, temp.c_str());
        if (e == 0) {
            if (!host_remove_on_termination(d.handle, temp.c_str(), r.doomed_slot)) {
                host_remove_in(d.handle, temp.c_str());
                return PlainNoTemporaryName;
            }
            r.temp_name = std::move(temp);
            return 0;
        }
        if (!host_error_exists(e)) return e;
    }
    return PlainNoTemporaryName;
}

// Removes the temporary name, if there is one; the host's error when it stays. A name gone
// already is no failure: a host without links moved it in giving the file its name.
// Termination held.
PlainError drop_temporary_name(const PlainDirectory& d, std::string& temp_name, std::size_t slot)
{
    if (temp_name.empty()) return 0;
    HostError e = host_remove_in(d.handle, temp_name.c_str());
    temp_name.clear();
    host_keep_on_termination(slot);
    return host_error_missing(e) ? 0 : e;
}

// ---- naming ----

// A new file takes the name only while it is free. Termination held for a named file.
PlainError link_new(const PlainDirectory& d, PlainReplacement& r)
{
    HostError e = r.unnamed ? host_link_unnamed_in(r.file.handle, d.handle, r.name.c_str())
                            : host_link_in(d.handle, r.temp_name.c_str(), r.name.c_str());
    if (e != 0) return e;
    // The new file has its name; a temporary name that stays beside it is told.
    std::string temp = r.temp_name;
    if (PlainError dropped = drop_temporary_name(d, r.temp_name, r.doomed_slot)) {
        r.stray = std::move(temp);
        return dropped;
    }
    return 0;
}

// The file is to replace what stands under its name: under a temporary name of its own it
// waits in the batch for the sync that writes the batch to the disk. Termination held.
PlainError join_batch(const PlainDirectory& d, PlainReplacement& r, PlainBatch& batch)
{
    if (r.unnamed)
        if (PlainError e = name_for_now(d, r)) return e;
    if (PlainError e = host_sync_in_batch(r.file.handle)) return e;
    if (PlainError e = close_plain(r.file)) return e;
    batch.files.push_back(PendingName{std::move(r.temp_name), std::move(r.name), r.doomed_slot});
    batch.bytes += r.bytes;
    r.temp_name.clear();
    return 0;
}

// The file takes a new name while it is free; a name that was free at the beginning and is
// taken now is replaced, under --force, as an old file is: in the batch. Termination held.
PlainError give_name_held(const PlainDirectory& d, PlainReplacement& r, PlainBatch& batch)
{
    if (!r.replaces) {
        PlainError e = link_new(d, r);
        if (!host_error_exists(e)) return e;
        if (!r.replace) return PlainExists;
        if (PlainError taken = check_target(d, r.name.c_str(), PlainFile{}, r)) return taken;
    }
    return join_batch(d, r, batch);
}

// An unnamed new file needs no temporary name, and so no held termination, unless its
// name has been taken meanwhile.
PlainError give_name(const PlainDirectory& d, PlainReplacement& r, PlainBatch& batch)
{
    if (r.unnamed && !r.replaces) {
        HostError e = host_link_unnamed_in(r.file.handle, d.handle, r.name.c_str());
        if (!host_error_exists(e)) return e;
        if (!r.replace) return PlainExists;
    }
    host_hold_termination();
    PlainError e = give_name_held(d, r, batch);
    host_release_termination();
    return e;
}

// ---- stamps ----

// One local day: its midnight, and whether it has 24 hours (no change of the clock's
// offset), so that its times follow by adding seconds. The host reads the zone afresh on
// each conversion, which a run of many files with stamps of few days would pay for each.
struct LocalDay {
    int year = -1, month = 0, day = 0;
    std::time_t midnight = 0;
    bool even = false;
};
LocalDay LastDay;

bool local_time_of(int year, int month, int day, int hour, int minute, int second, std::time_t& out)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return host_local_moment(t, out);
}

bool local_moment(const DateTimeFields& f, std::time_t& moment)
{
    LocalDay& day = LastDay;
    if (day.year != f.year || day.month != f.month || day.day != f.day) {
        day = LocalDay{};
        std::time_t next = 0;
        if (!local_time_of(f.year, f.month, f.day, 0, 0, 0, day.midnight)) return false;
        day.year = f.year;
        day.month = f.month;
        day.day = f.day;
        day.even = local_time_of(f.year, f.month, f.day + 1, 0, 0, 0, next) && next - day.midnight == 86400;
    }
    if (!day.even) return local_time_of(f.year, f.month, f.day, f.hour, f.minute, f.second, moment);
    moment = day.midnight + f.hour * 3600 + f.minute * 60 + f.second;
    return true;
}

}  // namespace

PlainError begin_replacement(const PlainDirectory& d, const char* name, bool replace, const PlainFile& input,
                             PlainReplacement& r)
{
    r = PlainReplacement{};
    r.name = name;
    r.replace = replace;
    if (PlainError e = check_target(d, name, input, r)) return e;
    // Without a name nothing is left of the file, whatever ends the process.
    if (!UnnamedUnsupported) {
        HostError e = host_open(".", HostOpen::CreateUnnamed, r.file.handle, d.handle);
        if (e == 0) {
            r.unnamed = true;
            return 0;
        }
        if (!host_error_unsupported(e)) return e;
        UnnamedUnsupported = true;
    }
    return create_named(d, r);
}

PlainError stamp_plain_file(PlainFile& f, const DateTimeFields& local)
{
    std::time_t moment = 0;
    if (!local_moment(local, moment)) return PlainNoMoment;
    return host_set_modified(f.handle, moment);
}

PlainError finish_replacement(const PlainDirectory& d, PlainReplacement& r, PlainBatch& batch)
{
    PlainError e = 0;
    if (r.replaces) e = host_set_permissions(r.file.handle, r.mode);
    // A new named file is closed first, so that a failed close never leaves a name; an
    // unnamed one is named through its handle; one for the batch is closed there.
    if (e == 0 && !r.unnamed && !r.replaces) e = close_plain(r.file);
    if (e == 0) e = give_name(d, r, batch);
    if (e == 0 && r.file.handle != NoHandle) {
        e = close_plain(r.file);
        // A new file whose last writes the host refused is taken back.
        if (e != 0) host_remove_in(d.handle, r.name.c_str());
    }
    if (e != 0) abandon_replacement(d, r);
    return e;
}

void abandon_replacement(const PlainDirectory& d, PlainReplacement& r)
{
    close_plain(r.file);
    host_hold_termination();
    drop_temporary_name(d, r.temp_name, r.doomed_slot);
    host_release_termination();
}

bool batch_full(const PlainBatch& batch) { return batch.files.size() >= BatchFiles || batch.bytes >= BatchBytes; }

PlainError flush_batch(const PlainDirectory& d, PlainBatch& batch, std::string& failed)
{
    failed.clear();
    if (batch.files.empty()) return 0;
    PlainError e = host_sync_file_system(d.handle);
    host_hold_termination();
    for (PendingName& p : batch.files) {
        if (e == 0) {
            e = host_rename_in(d.handle, p.temp_name.c_str(), p.name.c_str());
            if (e == 0) p.temp_name.clear();
            else failed = p.name;
        }
        // Once one fails the rest keep their old files: their temporary names go.
        drop_temporary_name(d, p.temp_name, p.slot);
        host_keep_on_termination(p.slot);
    }
    host_release_termination();
    batch.files.clear();
    batch.bytes = 0;
    return e;
}

void abandon_batch(const PlainDirectory& d, PlainBatch& batch)
{
    host_hold_termination();
    for (PendingName& p : batch.files) drop_temporary_name(d, p.temp_name, p.slot);
    host_release_termination();
    batch.files.clear();
    batch.bytes = 0;
}

PlainError write_plain(PlainReplacement& r, const void* data, std::size_t count)
{
    r.bytes += count;
    return write_every_byte(r.file.handle, data, count);
}

// ---- standard streams --------------------------------------------------------------------

void write_standard_output(std::string_view text)
{
    while (!text.empty()) {
        if (OutputFilled == OutputBlock) drain_output();
        std::size_t n = std::min(text.size(), OutputBlock - OutputFilled);
        std::memcpy(OutputBuffer + OutputFilled, text.data(), n);
        OutputFilled += n;
        text.remove_prefix(n);
    }
}

char* standard_output_room(std::size_t count)
{
    return OutputBlock - OutputFilled >= count ? OutputBuffer + OutputFilled : nullptr;
}

void commit_standard_output(std::size_t count) { OutputFilled += count; }

PlainError flush_standard_output()
{
    drain_output();
    return OutputFailure;
}

void write_standard_error(std::string_view text) { write_every_byte(host_standard_error(), text.data(), text.size()); }

std::string_view plain_error_text(PlainError code)
{
    switch (code) {
    case 0: return "no error";
    case PlainNotRegular: return "not a regular file";
    case PlainShortRead: return "file is shorter than when it was opened";
    case PlainSymlink: return "is a symbolic link, not followed";
    case PlainExists: return "already exists";
    case PlainIsInput: return "is the file being extracted";
    case PlainNoTemporaryName: return "no temporary name is free in the directory";
    case PlainNoMoment: return "the host cannot give a file this date";
    default: return host_error_text(code);
    }
}
