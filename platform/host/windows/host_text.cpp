// Names between the program's code page and UTF-16, and paths in the host's form.
#include "platform/host/windows/host_text.h"

#include <windows.h>

#include <map>

unsigned NameCodePage = CP_OEMCP;

bool to_wide(const char* text, unsigned code_page, std::wstring& out, HostError& e)
{
    out.clear();
    std::string_view s(text);
    if (s.empty()) {
        e = ERROR_PATH_NOT_FOUND;
        return false;
    }
    // "x:y" names a stream inside file x on this host's file system, never a file of its own.
    std::size_t colon = s.find(':', 0);
    if (colon != std::string_view::npos && (colon != 1 || s.find(':', 2) != std::string_view::npos)) {
        e = ERROR_INVALID_NAME;
        return false;
    }
    DWORD strict = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    int n = MultiByteToWideChar(code_page, strict, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) {
        e = ERROR_INVALID_NAME;
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(code_page, strict, s.data(), static_cast<int>(s.size()), out.data(), n);
    return true;
}

bool from_wide(std::wstring_view text, std::string& out)
{
    out.clear();
    if (text.empty()) return true;
    // UTF-8 holds every character, and takes neither the flag nor the question.
    const bool utf8 = NameCodePage == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    BOOL* lossy_at = utf8 ? nullptr : &lossy;
    const int size = static_cast<int>(text.size());
    int n = WideCharToMultiByte(NameCodePage, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    out.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(NameCodePage, flags, text.data(), size, out.data(), n, nullptr, lossy_at);
    return !lossy;
}

namespace {

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// path made absolute and normalised by the host's own rules; false when it cannot be.
bool full_path(const std::wstring& path, std::wstring& full)
{
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return false;
    full.assign(needed, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (n == 0 || n >= needed) return false;
    full.resize(n);
    return true;
}

// The extended-length form of an absolute, normalised path of LongPath characters or more;
// any other path as it stands.
std::wstring extended_length_form(std::wstring_view full)
{
    if (full.size() < LongPath) return std::wstring(full);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + std::wstring(full);
    // \\server\share\...; "\\?\" and "\\.\" are the host's own forms already.
    if (full.size() >= 3 && full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' && full[2] != L'.')
        return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
    return std::wstring(full);
}

}  // namespace

void host_form(std::wstring& path)
{
    if (path.size() >= 4 && separator(path[0]) && separator(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
        separator(path[3]))
        return;  // the host's own forms, taken as they stand
    // A short path stays as given, the host resolving it: the working directory makes a
    // relative one longer, and a drive-relative one ("d:x") is resolved every time.
    const bool drive_relative = path.size() >= 2 && path[1] == L':' && (path.size() == 2 || !separator(path[2]));
    const bool absolute = (path.size() >= 3 && path[1] == L':' && separator(path[2])) ||
                          (path.size() >= 2 && separator(path[0]) && separator(path[1]));
    std::size_t longest = path.size();
    if (!absolute) longest += GetCurrentDirectoryW(0, nullptr);
    if (!drive_relative && longest < LongPath) return;
    std::wstring full;
    // A path the host cannot resolve goes as it stands, for the host's own refusal.
    if (full_path(path, full) && full.size() >= LongPath) path = extended_length_form(full);
}

namespace {

// Open directories and their full paths. The host opens a name only by its whole path
// (a name relative to an open directory is its native layer's, which the program does not
// call), so a directory keeps its path here; in a table beside the handle, as a
// directory's handle stays the host's own for every other call (status, sync, close).
std::map<HostHandle, std::wstring> Directories;

}  // namespace

void remember_directory(HostHandle directory, const std::wstring& path)
{
    std::wstring& full = Directories[directory];
    if (!full_path(path, full)) full = path;
}

void forget_directory(HostHandle directory) { Directories.erase(directory); }

bool wide_path(const char* path, HostHandle in, std::wstring& out, HostError& e)
{
    if (!to_wide(path, in == NoHandle ? NameCodePage : CP_OEMCP, out, e)) return false;
    if (in != NoHandle) {
        auto it = Directories.find(in);
        if (it == Directories.end()) {
            e = ERROR_INVALID_HANDLE;
            return false;
        }
        std::wstring whole = it->second;
        if (!whole.empty() && !separator(whole.back())) whole += L'\\';
        out = whole + out;
    }
    host_form(out);
    return true;
}
