// The Windows side of the seam, inside one process: names the host cannot hold, the code
// page of names, the form of long paths, the programs' manifest, the lock and the stack's
// extent. The code table is proven by the sweeps through the failing side of the seam
// (tests/sweep/), in the programs themselves.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/host_seam.h"
#include "platform/host/windows/host_text.h"

namespace {

TEST(WindowsSeam, NamesTheHostCannotHoldAreRefused)
{
    for (const char* bad :
         {"a\\b",    "c:d",     "a<b",  "a>b",    "a|b", "a\"b", "a?b",    "a*b",         "nul",    "CON",
          "Prn.txt", "aux.dat", "COM1", "lpt9.x", "x.",  "x ",   "CONIN$", "conout$.txt", "Clock$", "CONIN$ .x"})
        EXPECT_FALSE(host_name_refusal(bad).empty()) << bad;
    for (const char* good : {"prog1.QDX", "CONSOLE", "com0", "COM", "nul_x", ".hidden", "CONIN", "CONOUT$$", "CLOCK"})
        EXPECT_TRUE(host_name_refusal(good).empty()) << good;
}

TEST(WindowsSeam, NamesAreOemBytesAndAStreamNameIsInvalid)
{
    int argc = 0;
    char** argv = nullptr;
    host_arguments(HostText::Oem, argc, argv);
    ASSERT_GE(argc, 1);
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    // 0x81 is u-umlaut in code page 437, the OEM code page here.
    const std::string name = std::string(temp) + "dz\x81test.txt";
    HostHandle h = NoHandle;
    ASSERT_EQ(host_open(name.c_str(), HostOpen::Create, h), 0);
    host_close(h);
    // The wide call checks the UTF-16 name on the disk, independently of the narrow code page.
    // Widening temp byte by byte is right only while that path is ASCII.
    EXPECT_NE(GetFileAttributesW((std::wstring(temp, temp + std::strlen(temp)) + L"dz\u00fctest.txt").c_str()),
              INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(host_open((name + ":stream").c_str(), HostOpen::Create, h), static_cast<HostError>(ERROR_INVALID_NAME));
    DeleteFileW((std::wstring(temp, temp + std::strlen(temp)) + L"dz\u00fctest.txt").c_str());
}

// A path reaches the host as it stands while it is short, and once long (LongPath, 248
// characters, on), made absolute and normalised as the host would have made it, in the
// extended-length form, which the host takes as it stands.
TEST(WindowsSeam, LongPathsTakeTheExtendedLengthForm)
{
    wchar_t here[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, here);
    ASSERT_GT(n, 2u);
    const std::wstring cwd(here, n);  // "X:\..." under wine, on its drive of this machine
    ASSERT_EQ(cwd[1], L':');
    const std::wstring drive = cwd.substr(0, 2);
    const std::wstring in_cwd = cwd.back() == L'\\' ? cwd : cwd + L"\\";
    // Components of 50 characters, the last one cut so that the whole has `length` characters.
    const auto padded = [](std::wstring start, std::size_t length) {
        for (wchar_t c = L'a'; start.size() < length; c = c == L'z' ? L'a' : static_cast<wchar_t>(c + 1)) {
            if (start.back() != L'\\') start += L'\\';
            start += std::wstring(std::min<std::size_t>(50, length - start.size()), c);
        }
        return start;
    };
    const std::wstring tail = padded(L"t", 300).substr(0, 299);  // relative, 299 characters
    struct Row {
        const char* what;
        std::wstring given, host;
    };
    const std::wstring x = L"\\\\?\\";
    const Row rows[] = {
        {"short, relative", L"a.x", L"a.x"},
        {"short, with . and ..", L"C:\\a\\.\\..\\b", L"C:\\a\\.\\..\\b"},
        {"247 characters", padded(L"C:\\", 247), padded(L"C:\\", 247)},
        {"248 characters", padded(L"C:\\", 248), x + padded(L"C:\\", 248)},
        {"259 characters", padded(L"C:\\", 259), x + padded(L"C:\\", 259)},
        {"260 characters", padded(L"C:\\", 260), x + padded(L"C:\\", 260)},
        {"261 characters", padded(L"C:\\", 261), x + padded(L"C:\\", 261)},
        {"1,000 characters", padded(L"C:\\", 1000), x + padded(L"C:\\", 1000)},
        {"\"/\" and \".\" and \"..\"", L"C:/d/./e/../" + tail, x + L"C:\\d\\" + tail},
        {"\"..\" past the root", L"C:\\..\\..\\" + tail, x + L"C:\\" + tail},
        {"final dots and blanks", L"C:\\" + tail + L". .", x + L"C:\\" + tail},
        {"UNC", L"\\\\server\\share\\" + tail, x + L"UNC\\server\\share\\" + tail},
        {"\"..\" past a share", L"\\\\server\\share\\..\\..\\" + tail, x + L"UNC\\server\\share\\" + tail},
        {"a mapped drive's letter", L"Q:\\" + tail, x + L"Q:\\" + tail},
        {"relative to a mapped drive's own directory", L"Q:" + tail, x + L"Q:\\cur\\" + tail},
        {"relative", tail, x + in_cwd + tail},
        {"from the root of the working directory's drive", L"\\" + tail, x + drive + L"\\" + tail},
        {"relative to the working directory's drive", drive + tail, x + in_cwd + tail},
        {"extended already", x + L"C:\\a\\..\\b", x + L"C:\\a\\..\\b"},
        {"a device's own form", L"\\\\.\\pipe\\" + tail, L"\\\\.\\pipe\\" + tail},
    };
    // The host keeps each drive's working directory in a variable of its own.
    ASSERT_TRUE(SetEnvironmentVariableW(L"=Q:", L"Q:\\cur"));
    for (const Row& r : rows) {
        std::wstring path = r.given;
        host_form(path);
        EXPECT_TRUE(path == r.host) << r.what;
    }
}

// Both programs carry the manifest that declares them aware of long paths and keeps the
// system's legacy code pages, which the programs' names are bytes of.
TEST(WindowsPrograms, CarryTheirManifest)
{
    for (const char* program : {DIROZEVI_EXE, Q57_EXE}) {
        SCOPED_TRACE(program);
        HMODULE m = LoadLibraryExA(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m, nullptr) << GetLastError();
        HRSRC found = FindResourceA(m, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
        ASSERT_NE(found, nullptr);
        const auto* text = static_cast<const char*>(LockResource(LoadResource(m, found)));
        const std::string manifest(text, SizeofResource(m, found));
        EXPECT_NE(manifest.find("WindowsSettings\">true</longPathAware>"), std::string::npos) << manifest;
        EXPECT_NE(manifest.find("WindowsSettings\">Legacy</activeCodePage>"), std::string::npos) << manifest;
        FreeLibrary(m);
    }
}

TEST(WindowsSeam, ALockedFileIsBusyForASecondHandle)
{
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string name = std::string(temp) + "dz-lock.bin";
    HostHandle first = NoHandle, second = NoHandle;
    ASSERT_EQ(host_open(name.c_str(), HostOpen::Create, first), 0);
    // The second open must succeed, so that a later refusal comes from the lock and not from file
    // sharing.
    ASSERT_EQ(host_open(name.c_str(), HostOpen::Create, second), 0);
    // Starts as the opposite of the expected answer, so host_lock must write it to pass.
    bool busy = true;
    EXPECT_EQ(host_lock(first, busy), 0);
    EXPECT_FALSE(busy);
    // A lock held elsewhere is no error: the call returns 0 and reports it through busy.
    EXPECT_EQ(host_lock(second, busy), 0);
    EXPECT_TRUE(busy);
    // Both handles are closed before the removal, which an open handle could block.
    host_close(second);
    host_close(first);
    std::remove(name.c_str());
}

TEST(WindowsSeam, StackExtentIsTheThreadsOwn)
{
    std::uintptr_t top = 0, limit = 0;
    ASSERT_TRUE(host_stack_extent(0, nullptr, top, limit));
    // A local's address serves as a point inside the running stack.
    auto here = reinterpret_cast<std::uintptr_t>(&top);
    EXPECT_LT(here, top);
    // limit is a size, not an address: with top 0x200000 and limit 0x100000, the local must lie
    // above 0x100000.
    EXPECT_GT(here, top - limit);
}

}  // namespace
