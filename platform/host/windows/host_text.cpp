// Names between the program's code page and UTF-16.
#include "platform/host/windows/host_text.h"

#include <windows.h>

unsigned NameCodePage = CP_OEMCP;

bool to_wide(const char* text, std::wstring& out, HostError& e)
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
    DWORD strict = NameCodePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    int n = MultiByteToWideChar(NameCodePage, strict, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) {
        e = ERROR_INVALID_NAME;
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(NameCodePage, strict, s.data(), static_cast<int>(s.size()), out.data(), n);
    return true;
}

bool from_wide(std::wstring_view text, std::string& out)
{
    out.clear();
    if (text.empty()) return true;
    BOOL lossy = FALSE;
    BOOL* lossy_at = NameCodePage == CP_UTF8 ? nullptr : &lossy;  // UTF-8 holds every character
    int n =
        WideCharToMultiByte(NameCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, lossy_at);
    if (n <= 0 || lossy) return false;
    out.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(NameCodePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return true;
}
