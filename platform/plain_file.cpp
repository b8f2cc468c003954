// Plain host files for tools: positioned reads, creation inside a directory, std streams.
#include "plain_file.h"

#include <algorithm>
#include <cstring>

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

constexpr std::size_t OutputBlock = 8192;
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

void plain_start() { host_ignore_size_limit(); }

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

PlainError close_plain(PlainFile& f)
{
    if (f.handle == NoHandle) return 0;
    HostError e = host_close(f.handle);
    f.handle = NoHandle;
    return e;
}

// ---- output files ------------------------------------------------------------------------

PlainError open_plain_directory(PlainDirectory& d, const char* path)
{
    d = PlainDirectory{};
    return host_open(path, HostOpen::Directory, d.handle);
}

void close_plain_directory(PlainDirectory& d)
{
    if (d.handle != NoHandle) host_close(d.handle);
    d.handle = NoHandle;
}

namespace {

unsigned TemporaryFiles = 0;  // made by this process, for names of their own

// What stands under name in d may be replaced as asked; 0 also when nothing stands there.
PlainError check_target(const PlainDirectory& d, const char* name, bool replace, const PlainFile& input)
{
    HostStatus st;
    if (HostError e = host_status_in(d.handle, name, st)) return host_error_missing(e) ? 0 : e;
    if (input.handle != NoHandle && st.identity.device == input.device && st.identity.inode == input.inode)
        return PlainIsInput;
    if (!replace) return PlainExists;
    if (st.kind == HostKind::Symlink) return PlainSymlink;
    if (st.kind == HostKind::Directory) return host_error_is_directory();
    return st.kind == HostKind::Regular ? 0 : PlainNotRegular;
}

// The finished file takes its name: over the old file in one step, or only while the name
// is free (a second link, then the temporary name goes).
PlainError give_name(const PlainDirectory& d, const PlainReplacement& r)
{
    if (r.replace) return host_rename_in(d.handle, r.temp_name.c_str(), r.name.c_str());
    if (HostError e = host_link_in(d.handle, r.temp_name.c_str(), r.name.c_str()))
        return host_error_exists(e) ? PlainExists : e;
    return host_remove_in(d.handle, r.temp_name.c_str());
}

}  // namespace

PlainError begin_replacement(const PlainDirectory& d, const char* name, bool replace, const PlainFile& input,
                             PlainReplacement& r)
{
    r = PlainReplacement{};
    r.name = name;
    r.replace = replace;
    if (PlainError e = check_target(d, name, replace, input)) return e;
    // A name of its own, never an existing entry: a new file only, which fails on anything
    // there, links too.
    for (int tries = 0; tries < 100; ++tries) {
        std::string temp = ".q57-" + std::to_string(host_process_id()) + "-" + std::to_string(++TemporaryFiles);
        HostHandle handle = NoHandle;
        HostError e = host_open(temp.c_str(), HostOpen::CreateNew, handle, d.handle);
        if (e == 0) {
            r.file.handle = handle;
            r.temp_name = std::move(temp);
            return 0;
        }
        if (!host_error_exists(e)) return e;
    }
    return PlainExists;
}

PlainError finish_replacement(const PlainDirectory& d, PlainReplacement& r)
{
    PlainError e = host_sync(r.file.handle);
    if (PlainError closed = close_plain(r.file); e == 0) e = closed;
    if (e == 0) e = give_name(d, r);
    if (e != 0) {
        abandon_replacement(d, r);
        return e;
    }
    r.temp_name.clear();
    return 0;
}

void abandon_replacement(const PlainDirectory& d, PlainReplacement& r)
{
    close_plain(r.file);
    if (!r.temp_name.empty()) host_remove_in(d.handle, r.temp_name.c_str());
    r.temp_name.clear();
}

PlainError write_plain(PlainFile& f, const void* data, std::size_t count)
{
    return write_every_byte(f.handle, data, count);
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
    default: return host_error_text(code);
    }
}
