// The Windows side of the seam, inside one process: the code table, names the host cannot
// hold, the code page of names, the lock and the stack's extent.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/host_seam.h"
#include "platform/io_result.h"

namespace {

TEST(WindowsSeam, HostErrorsTakeTheOldSystemsCodes)
{
    struct Row {
        DWORD error;
        HostOp op;
        IoResultCode code;
    };
    for (const Row& r :
         {Row{ERROR_FILE_NOT_FOUND, HostOp::Open, 2}, Row{ERROR_PATH_NOT_FOUND, HostOp::Open, 3},
          Row{ERROR_INVALID_NAME, HostOp::Open, 3}, Row{ERROR_INVALID_DRIVE, HostOp::Open, 3},
          Row{ERROR_DIRECTORY, HostOp::Open, 3}, Row{ERROR_TOO_MANY_OPEN_FILES, HostOp::Open, 4},
          Row{ERROR_SHARING_VIOLATION, HostOp::Open, 5}, Row{ERROR_LOCK_VIOLATION, HostOp::Write, 5},
          Row{ERROR_INVALID_HANDLE, HostOp::Write, 6}, Row{ERROR_WRITE_PROTECT, HostOp::Write, 150},
          Row{ERROR_NOT_READY, HostOp::Read, 152}, Row{ERROR_WRITE_FAULT, HostOp::Write, 160},
          Row{ERROR_READ_FAULT, HostOp::Read, 161}, Row{ERROR_GEN_FAILURE, HostOp::Read, 162},
          Row{ERROR_BROKEN_PIPE, HostOp::Write, 160}, Row{ERROR_NO_DATA, HostOp::Write, 160},
          Row{ERROR_PIPE_NOT_CONNECTED, HostOp::Write, 160}, Row{ERROR_NOT_ENOUGH_MEMORY, HostOp::Read, 162}})
        EXPECT_EQ(code_from_host_error(static_cast<int>(r.error), r.op), r.code) << r.error;
    EXPECT_TRUE(host_disk_full(ERROR_DISK_FULL));
    EXPECT_TRUE(host_disk_full(ERROR_HANDLE_DISK_FULL));
}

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
