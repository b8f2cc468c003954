// The host seam on Windows: names, files and directories, through the wide calls only.
//
// A name passes the seam in the code the program holds it in (the console's OEM code page
// for dirozevi, UTF-8 for the tools) and becomes UTF-16 here. A handle is the host's
// HANDLE; a directory opened for names inside it is remembered with its path, as the host
// has no calls relative to an open directory.
#include <windows.h>

#include <cstring>

#include "platform/host/host_faults.h"
#include "platform/host/host_seam.h"
#include "platform/host/windows/host_text.h"

namespace {

// The host's "stopped after reaching a symbolic link", which MinGW's headers may lack.
constexpr HostError StoppedOnLink = 681;

void (*InterruptCheck)() = nullptr;

// Where a call may be interrupted here (before an open, a read and each write, and after a
// read that a break cancelled), the installed check runs; it may end the process.
void check_interrupt()
{
    if (InterruptCheck != nullptr) InterruptCheck();
}

HANDLE native(HostHandle handle) { return reinterpret_cast<HANDLE>(handle); }
HostHandle held(HANDLE handle) { return reinterpret_cast<HostHandle>(handle); }

std::int64_t seconds_of(const FILETIME& t)
{
    ULARGE_INTEGER u;
    u.LowPart = t.dwLowDateTime;
    u.HighPart = t.dwHighDateTime;
    // 100-nanosecond ticks since 1601, rounded down to whole seconds since 1970.
    return static_cast<std::int64_t>(u.QuadPart / 10000000ULL) - 11644473600LL;
}

HostError status_of(HANDLE h, HostStatus& status, bool follow_link)
{
    status = HostStatus{};
    DWORD type = GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return static_cast<HostError>(GetLastError());
    if (type == FILE_TYPE_CHAR) {
        status.kind = HostKind::Device;
        return 0;
    }
    if (type != FILE_TYPE_DISK) {
        status.kind = HostKind::Other;  // a pipe
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!HOST_CALL(Status, FALSE, GetFileInformationByHandle(h, &info))) return static_cast<HostError>(GetLastError());
    if (!follow_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) status.kind = HostKind::Symlink;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) status.kind = HostKind::Directory;
    else status.kind = HostKind::Regular;
    status.identity = FileIdentity{true, status.kind == HostKind::Regular, info.dwVolumeSerialNumber,
                                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    status.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    status.modified = seconds_of(info.ftLastWriteTime);
    status.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    return 0;
}

// Asks a name's status through a handle that reads nothing, which another process's
// sharing does not stop.
HostError status_of_path(const std::wstring& path, bool follow_link, HostStatus& status)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = HOST_CALL(
        Status, INVALID_HANDLE_VALUE,
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, flags, nullptr));
    if (h == INVALID_HANDLE_VALUE) return static_cast<HostError>(GetLastError());
    HostError e = status_of(h, status, follow_link);
    CloseHandle(h);
    return e;
}

// The final path of an open handle, without the "\\?\" the host puts before it.
bool final_path(HANDLE h, std::wstring& out)
{
    wchar_t buffer[32768];
    DWORD n = GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= 32768) return false;
    out.assign(buffer, n);
    if (out.rfind(L"\\\\?\\UNC\\", 0) == 0) out = L"\\" + out.substr(7);
    else if (out.rfind(L"\\\\?\\", 0) == 0) out.erase(0, 4);
    return true;
}

HostError last_error() { return static_cast<HostError>(GetLastError()); }

// A name on a drive that does not exist has no path to its file, whatever the host's
// lookup said of the file itself.
HostError open_error(const std::wstring& path)
{
    HostError e = last_error();
    if (e != ERROR_FILE_NOT_FOUND || path.size() < 2 || path[1] != L':') return e;
    const wchar_t root[] = {path[0], L':', L'\\', L'\0'};
    return GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR ? ERROR_INVALID_DRIVE : e;
}

}  // namespace

#ifdef DIROZEVI_HOST_FAULTS
bool host_fault_set(int error)
{
    if (error != 0) SetLastError(static_cast<DWORD>(error));
    return error != 0;
}
#endif

// ---- names -------------------------------------------------------------------------------

bool host_names_as_given() { return true; }
bool host_is_separator(char c) { return c == '\\' || c == '/'; }

bool host_path_is_absolute(std::string_view path)
{
    if (path.size() >= 3 && path[1] == ':' && host_is_separator(path[2])) return true;
    return path.size() >= 2 && host_is_separator(path[0]) && host_is_separator(path[1]);  // \\server\share
}

std::string_view host_name_refusal(std::string_view name)
{
    for (char c : name)
        if (std::strchr("\\:<>|\"?*", c) != nullptr) return "the name holds a character this host forbids";
    if (name.back() == '.' || name.back() == ' ') return "the host would drop the name's final dot or blank";
    // The devices answer to their names in every directory, with any extension.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    char up[8] = {};
    if (stem.size() < 3 || stem.size() > 7) return {};
    for (std::size_t i = 0; i < stem.size(); ++i)
        up[i] = stem[i] >= 'a' && stem[i] <= 'z' ? static_cast<char>(stem[i] - 'a' + 'A') : stem[i];
    std::string_view u(up, stem.size());
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
        if (u == device) return "the name is a device of this host";
    if (u.size() == 4 && (u.substr(0, 3) == "COM" || u.substr(0, 3) == "LPT") && u[3] >= '1' && u[3] <= '9')
        return "the name is a device of this host";
    return {};
}

// ---- what an error means -----------------------------------------------------------------

bool host_error_missing(HostError e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }
bool host_error_names_nothing(HostError e)
{
    return host_error_missing(e) || e == ERROR_DIRECTORY || e == ERROR_INVALID_NAME;
}
bool host_error_denied(HostError e) { return e == ERROR_ACCESS_DENIED; }
bool host_error_exists(HostError e) { return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS; }
bool host_disk_full(HostError e) { return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL; }
bool host_error_unsupported(HostError e) { return e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION; }
// What the host says of a directory opened as a file.
HostError host_error_is_directory() { return ERROR_ACCESS_DENIED; }

std::string_view host_error_text(HostError e)
{
    static std::string text;
    wchar_t buffer[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(e),
                             0, buffer, 512, nullptr);
    while (n > 0 &&
           (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L'.' || buffer[n - 1] == L' '))
        --n;
    if (n == 0 || !from_wide(std::wstring_view(buffer, n), text)) text = "error " + std::to_string(e);
    return text;
}

// ---- files -------------------------------------------------------------------------------

HostError host_open(const char* path, HostOpen how, HostHandle& handle, HostHandle in)
{
    check_interrupt();
    handle = NoHandle;
    std::wstring wide;
    HostError e = 0;
    if (!wide_path(path, in, wide, e)) return e;
    // Others may read and write beside a job: a destination is kept by its lock.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD access = GENERIC_READ, disposition = OPEN_EXISTING, flags = FILE_ATTRIBUTE_NORMAL;
    switch (how) {
    case HostOpen::Read: break;
    case HostOpen::ReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    case HostOpen::Create: access = GENERIC_READ | GENERIC_WRITE, disposition = OPEN_ALWAYS; break;
    case HostOpen::CreateNew:
    case HostOpen::CreatePrivate: access = GENERIC_WRITE, disposition = CREATE_NEW; break;
    case HostOpen::CreateUnnamed: return ERROR_NOT_SUPPORTED;  // every file here has a name
    case HostOpen::Directory: flags = FILE_FLAG_BACKUP_SEMANTICS; break;
    case HostOpen::DirectoryNoLink: flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT; break;
    }
    HANDLE h = HOST_CALL(Open, INVALID_HANDLE_VALUE,
                         CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr));
    if (h == INVALID_HANDLE_VALUE) return open_error(wide);
    if (how == HostOpen::Directory || how == HostOpen::DirectoryNoLink) {
        HostStatus st;
        const bool follow = how == HostOpen::Directory;
        if (status_of(h, st, follow) != 0 || st.kind != HostKind::Directory) {
            CloseHandle(h);
            return st.kind == HostKind::Symlink ? StoppedOnLink : ERROR_DIRECTORY;
        }
        remember_directory(held(h), wide);
    }
    handle = held(h);
    return 0;
}

HostError host_close(HostHandle handle)
{
    forget_directory(handle);
    return HOST_CALL(Close, FALSE, CloseHandle(native(handle))) ? 0 : last_error();
}

void host_allow_waiting(HostHandle) {}  // an open here never waits in the first place

HostError host_status(HostHandle handle, HostStatus& status) { return status_of(native(handle), status, true); }

HostError host_path_status(const char* path, bool follow_link, HostStatus& status)
{
    std::wstring wide;
    HostError e = 0;
    if (!wide_path(path, NoHandle, wide, e)) return e;
    return status_of_path(wide, follow_link, status);
}

HostError host_status_in(HostHandle directory, const char* name, HostStatus& status)
{
    std::wstring wide;
    HostError e = 0;
    if (!wide_path(name, directory, wide, e)) return e;
    return status_of_path(wide, false, status);
}

HostError host_read(HostHandle handle, void* buffer, std::size_t count, std::size_t& done)
{
    check_interrupt();
    done = 0;
    DWORD n = 0;
    DWORD want = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    if (HOST_CALL(Read, FALSE, ReadFile(native(handle), buffer, want, &n, nullptr))) {
        done = n;
        return 0;
    }
    HostError e = last_error();
    check_interrupt();                                              // a break cancels a read that waits
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;  // the writer is gone: the end of the data
    return e;
}

HostError host_read_at(HostHandle handle, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& done)
{
    auto* out = static_cast<char*>(buffer);
    done = 0;
    while (done < count) {
        OVERLAPPED at{};
        std::uint64_t where = offset + done;
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        std::size_t left = count - done;
        DWORD n = 0;
        if (!HOST_CALL(Read, FALSE,
                       ReadFile(native(handle), out + done, left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left),
                                &n, &at))) {
            HostError e = last_error();
            if (e == ERROR_HANDLE_EOF) break;
            return e;
        }
        if (n == 0) break;
        done += n;
    }
    return 0;
}

HostError host_write_all(HostHandle handle, const void* bytes, std::size_t count, std::size_t& done)
{
    const auto* from = static_cast<const unsigned char*>(bytes);
    done = 0;
    while (done < count) {
        check_interrupt();
        std::size_t left = count - done;
        DWORD n = 0;
        if (!HOST_CALL_ON(Write, handle == host_standard_output(), FALSE,
                          WriteFile(native(handle), from + done,
                                    left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left), &n, nullptr)))
            return last_error();
        if (n == 0) return ERROR_DISK_FULL;  // nothing taken and no reason given
        done += n;
    }
    return 0;
}

void host_write_once(HostHandle handle, const void* bytes, std::size_t count)
{
    DWORD n = 0;
    WriteFile(native(handle), bytes, static_cast<DWORD>(count), &n, nullptr);
}

HostError host_truncate(HostHandle handle)
{
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(native(handle), zero, nullptr, FILE_BEGIN) ||
        !HOST_CALL(Truncate, FALSE, SetEndOfFile(native(handle))))
        return last_error();
    return 0;
}

HostError host_sync(HostHandle handle)
{
    return HOST_CALL(Sync, FALSE, FlushFileBuffers(native(handle))) ? 0 : last_error();
}

// A volume is flushed only by its administrator here; each file's own writes go to the
// disk as the host's cache writes them, and names move with MOVEFILE_WRITE_THROUGH.
HostError host_sync_file_system(HostHandle) { return 0; }

// No volume flush without administrator's rights: each file of a batch is written to the
// disk on its own.
HostError host_sync_in_batch(HostHandle handle) { return host_sync(handle); }

// Permissions are the host's access lists, which a new file takes from its directory.
HostError host_set_permissions(HostHandle, unsigned) { return 0; }

HostError host_set_modified(HostHandle handle, std::time_t moment)
{
    ULARGE_INTEGER u;
    u.QuadPart = static_cast<std::uint64_t>((static_cast<std::int64_t>(moment) + 11644473600LL) * 10000000LL);
    FILETIME written;
    written.dwLowDateTime = u.LowPart;
    written.dwHighDateTime = u.HighPart;
    return HOST_CALL(SetTime, FALSE, SetFileTime(native(handle), nullptr, nullptr, &written)) ? 0 : last_error();
}

HostError host_lock(HostHandle handle, bool& busy)
{
    busy = false;
    OVERLAPPED whole{};
    if (HOST_CALL(Lock, FALSE,
                  LockFileEx(native(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                             &whole)))
        return 0;
    HostError e = last_error();
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
        busy = true;
        return 0;
    }
    if (e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED) return 0;  // used unlocked
    return e;
}

namespace {

HostError move_in(HostHandle directory, const char* from, const char* to, DWORD flags)
{
    std::wstring old_name, new_name;
    HostError e = 0;
    if (!wide_path(from, directory, old_name, e) || !wide_path(to, directory, new_name, e)) return e;
    return HOST_CALL(Rename, FALSE, MoveFileExW(old_name.c_str(), new_name.c_str(), flags | MOVEFILE_WRITE_THROUGH))
               ? 0
               : last_error();
}

}  // namespace

HostError host_rename_in(HostHandle directory, const char* from, const char* to)
{
    return move_in(directory, from, to, MOVEFILE_REPLACE_EXISTING);
}

// No second name: the file moves, and only while to is free.
HostError host_link_in(HostHandle directory, const char* from, const char* to)
{
    return move_in(directory, from, to, 0);
}

HostError host_link_unnamed_in(HostHandle, HostHandle, const char*) { return ERROR_NOT_SUPPORTED; }

HostError host_make_directory(const char* path)
{
    std::wstring wide;
    HostError e = 0;
    if (!wide_path(path, NoHandle, wide, e)) return e;
    return HOST_CALL(MakeDirectory, FALSE, CreateDirectoryW(wide.c_str(), nullptr)) ? 0 : last_error();
}

HostError host_remove_in(HostHandle directory, const char* name)
{
    std::wstring wide;
    HostError e = 0;
    if (!wide_path(name, directory, wide, e)) return e;
    return HOST_CALL(Remove, FALSE, DeleteFileW(wide.c_str())) ? 0 : last_error();
}

HostError host_list_directory(const std::string& dir, const HostListingSink& sink, FileIdentity& identity, bool& opened)
{
    opened = false;
    std::wstring wide;
    HostError e = 0;
    if (!wide_path(dir.empty() ? "." : dir.c_str(), NoHandle, wide, e)) return e;
    HostStatus st;
    if (status_of_path(wide, true, st) == 0) identity = st.identity;
    if (!wide.empty() && wide.back() != L'\\' && wide.back() != L'/') wide += L'\\';
    wide += L'*';
    host_form(wide);
    WIN32_FIND_DATAW found;
    HANDLE h = HOST_CALL(List, INVALID_HANDLE_VALUE,
                         FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (h == INVALID_HANDLE_VALUE) return last_error();
    opened = true;
    std::string name;
    do {
        HostKind kind =
            (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? HostKind::Directory : HostKind::Regular;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) kind = HostKind::Symlink;
        if (from_wide(found.cFileName, name)) sink.entry(sink.context, name, kind);
    } while (HOST_CALL(List, FALSE, FindNextFileW(h, &found)));
    e = last_error();
    FindClose(h);
    return e == ERROR_NO_MORE_FILES ? 0 : e;
}

void host_check_on_interrupt(void (*check)()) { InterruptCheck = check; }

bool host_handles_exhausted() { return false; }  // this host sets no small limit

std::string host_working_directory()
{
    std::string real;
    return host_real_path(".", real) ? real : std::string();
}

bool host_real_path(const std::string& path, std::string& real)
{
    std::wstring wide;
    HostError e = 0;
    std::string whole = path;
    if (whole.size() == 2 && whole[1] == ':') whole += '\\';  // a drive's root, not its current directory
    if (!wide_path(whole.c_str(), NoHandle, wide, e)) return false;
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::wstring final;
    bool ok = final_path(h, final);
    CloseHandle(h);
    return ok && from_wide(final, real);
}
