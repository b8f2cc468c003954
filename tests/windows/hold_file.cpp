// A Windows process that does to a file what another program on that host may do, for the
// end-to-end tests: hold_file share-none FILE opens FILE sharing nothing, makes FILE.held
// and keeps the file open until FILE.release exists; hold_file read-only FILE sets the
// file's read-only attribute.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) return 2;
    const std::wstring mode = argv[1], file = argv[2];
    if (mode == L"read-only") return SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY) ? 0 : 1;
    if (mode != L"share-none") return 2;
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    HANDLE held = CreateFileW((file + L".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(held);
    // The test makes the release file once it has used the held file: no clock decides.
    while (GetFileAttributesW((file + L".release").c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(5);
    CloseHandle(h);
    return 0;
}
