// The Windows side of the seam, inside one process: names the host cannot hold, the code
// page of names, the lock and the stack's extent. The code table is proven by the sweeps
// through the failing side of the seam (tests/sweep/), in the programs themselves.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/host_seam.h"

namespace {

TEST(WindowsSeam, NamesTheHostCannotHoldAreRefused)
{
    for (const char* bad : {"a\\b", "c:d", "a<b", "a>b", "a|b", "a\"b", "a?b", "a*b", "nul", "CON", "Prn.txt",
                            "aux.dat", "COM1", "lpt9.x", "x.", "x "})
        EXPECT_FALSE(host_name_refusal(bad).empty()) << bad;
    for (const char* good : {"prog1.QDX", "CONSOLE", "com0", "COM", "nul_x", ".hidden"})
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
    EXPECT_NE(GetFileAttributesW((std::wstring(temp, temp + std::strlen(temp)) + L"dz\u00fctest.txt").c_str()),
              INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(host_open((name + ":stream").c_str(), HostOpen::Create, h), static_cast<HostError>(ERROR_INVALID_NAME));
    DeleteFileW((std::wstring(temp, temp + std::strlen(temp)) + L"dz\u00fctest.txt").c_str());
}

TEST(WindowsSeam, ALockedFileIsBusyForASecondHandle)
{
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string name = std::string(temp) + "dz-lock.bin";
    HostHandle first = NoHandle, second = NoHandle;
    ASSERT_EQ(host_open(name.c_str(), HostOpen::Create, first), 0);
    ASSERT_EQ(host_open(name.c_str(), HostOpen::Create, second), 0);
    bool busy = true;
    EXPECT_EQ(host_lock(first, busy), 0);
    EXPECT_FALSE(busy);
    EXPECT_EQ(host_lock(second, busy), 0);
    EXPECT_TRUE(busy);
    host_close(second);
    host_close(first);
    std::remove(name.c_str());
}

TEST(WindowsSeam, StackExtentIsTheThreadsOwn)
{
    std::uintptr_t top = 0, limit = 0;
    ASSERT_TRUE(host_stack_extent(0, nullptr, top, limit));
    auto here = reinterpret_cast<std::uintptr_t>(&top);
    EXPECT_LT(here, top);
    EXPECT_GT(here, top - limit);
}

}  // namespace
