// The host seam on Windows: the command line, standard handles, the operator break, the
// stack, process end, environment and clock.
#include <windows.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/host/host_seam.h"
#include "platform/host/windows/host_text.h"

// ---- the command line --------------------------------------------------------------------

namespace {

std::vector<std::string> Arguments;
std::vector<char*> ArgumentPointers;

}  // namespace

// The host's own split of its UTF-16 command line, in the program's code; a character the
// OEM code page cannot hold becomes the code page's default character, as the old system
// saw it, never a look-alike that could be a separator.
void host_arguments(HostText text, int& argc, char**& argv)
{
    NameCodePage = text == HostText::Utf8 ? CP_UTF8 : CP_OEMCP;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) return;  // argv as the runtime split it
    Arguments.clear();
    for (int i = 0; i < count; ++i) {
        std::string s;
        from_wide(words[i], s);
        Arguments.push_back(std::move(s));
    }
    LocalFree(words);
    ArgumentPointers.clear();
    for (std::string& s : Arguments) ArgumentPointers.push_back(s.data());
    ArgumentPointers.push_back(nullptr);
    argc = count;
    argv = ArgumentPointers.data();
}

// ---- standard handles --------------------------------------------------------------------

HostHandle host_standard_input() { return reinterpret_cast<HostHandle>(GetStdHandle(STD_INPUT_HANDLE)); }
HostHandle host_standard_output() { return reinterpret_cast<HostHandle>(GetStdHandle(STD_OUTPUT_HANDLE)); }
HostHandle host_standard_error() { return reinterpret_cast<HostHandle>(GetStdHandle(STD_ERROR_HANDLE)); }

// A console, not any character device: NUL and the ports take output as a file does.
bool host_is_terminal(HostHandle handle)
{
    DWORD mode = 0;
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    return GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode) != 0;
}

// A file the job opens never takes a standard handle's place on this host, and a write to a
// closed one already fails (ERROR_INVALID_HANDLE).
void host_hold_standard_handles() {}

// ---- the operator break ------------------------------------------------------------------

namespace {

std::atomic<int> BreakPending{0};
HANDLE MainThread = nullptr;
std::atomic<HANDLE> BreakThread{nullptr};  // the thread that took the first break

// Runs on a thread of its own: records the break and wakes a read that waits for input.
// The thread is named before the break is, so that the end of the process can wait for it.
BOOL WINAPI on_break(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    HANDLE self = nullptr;
    if (BreakThread.load() == nullptr &&
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0)) {
        HANDLE none = nullptr;
        if (!BreakThread.compare_exchange_strong(none, self)) CloseHandle(self);
    }
    BreakPending.store(1);
    if (MainThread != nullptr) CancelSynchronousIo(MainThread);
    return TRUE;
}

}  // namespace

// A closed pipe and a full disk are errors of the write here already.
void host_take_over_signals()
{
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &MainThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    SetConsoleCtrlHandler(on_break, TRUE);
}

void host_ignore_size_limit() {}

// ---- the end of a tool's process ---------------------------------------------------------

namespace {

// Held by a program while a temporary name and the record of it change together; the
// handler waits for it. Ready from the start, so that a program that never takes over
// termination (dirozevi) may hold it too.
SRWLOCK Termination = SRWLOCK_INIT;
std::wstring Doomed[HostDoomedNames];  // the temporary names that an end of the process removes
std::size_t DoomedTop = 0;             // every slot from here on is free

// Runs on a thread of its own: removes the names, then ends the process as the host's own
// handler does. Ctrl+C and Ctrl+Break end it here, with STATUS_CONTROL_C_EXIT (wine's own
// handler gives 0), and at once: the main thread may hold the runtime's locks that an
// orderly exit would wait for. The console's closing, logoff and shutdown end it after the
// handlers.
BOOL WINAPI remove_doomed(DWORD event)
{
    AcquireSRWLockExclusive(&Termination);
    for (std::size_t i = 0; i < DoomedTop; ++i)
        if (!Doomed[i].empty()) DeleteFileW(Doomed[i].c_str());
    DoomedTop = 0;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    ReleaseSRWLockExclusive(&Termination);
    return FALSE;
}

}  // namespace

// Ctrl+C, Ctrl+Break and the console's close; an ignored Ctrl+C never reaches the handler.
void host_take_over_termination() { SetConsoleCtrlHandler(remove_doomed, TRUE); }

void host_hold_termination() { AcquireSRWLockExclusive(&Termination); }
void host_release_termination() { ReleaseSRWLockExclusive(&Termination); }

bool host_remove_on_termination(HostHandle directory, const char* name, std::size_t& slot)
{
    if (DoomedTop == HostDoomedNames) return false;
    HostError e = 0;
    if (!wide_path(name, directory, Doomed[DoomedTop], e) || Doomed[DoomedTop].empty()) {
        Doomed[DoomedTop].clear();
        return false;
    }
    slot = DoomedTop++;
    return true;
}

void host_keep_on_termination(std::size_t slot)
{
    if (slot >= DoomedTop) return;
    Doomed[slot].clear();
    while (DoomedTop > 0 && Doomed[DoomedTop - 1].empty()) --DoomedTop;
}

const std::atomic<int>* host_break_flag() { return &BreakPending; }

void host_release_break() { SetConsoleCtrlHandler(on_break, FALSE); }

// ---- the stack, process end --------------------------------------------------------------

bool host_stack_extent(int, char**, std::uintptr_t& top, std::uintptr_t& limit)
{
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    if (high <= low) return false;
    top = high;
    // The host's guard pages at the low end are no room for the program.
    limit = high - low - 3 * 4096;
    return true;
}

// The thread that took a break may still be on its way out, inside the runtime's locks; a
// process ended under it can wait on them for good (wine then kills it). It is given a
// moment to end first.
void host_exit(int status)
{
    if (HANDLE taker = BreakThread.load()) WaitForSingleObject(taker, 2000);
    ExitProcess(static_cast<UINT>(status));
}

unsigned long host_process_id() { return GetCurrentProcessId(); }

std::string_view host_environment_value(const char* name)
{
    // Each value read is kept for the whole process: the views stay true.
    static std::map<std::string, std::string> Values;
    auto [it, added] = Values.try_emplace(name);
    if (!added) return it->second;
    std::wstring wide;
    HostError e = 0;
    if (!to_wide(name, NameCodePage, wide, e)) return {};
    DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
    value.resize(n);
    // A character the code page lacks stays a byte the host refuses in names: a drive
    // mapped to such a directory names no file, rather than being the host's own drive.
    from_wide(value, it->second);
    return it->second;
}

// ---- clock -------------------------------------------------------------------------------

namespace {

constexpr std::int64_t TicksPerSecond = 10000000;
constexpr std::int64_t From1601To1970 = 11644473600LL;

bool system_time_of(std::time_t t, SYSTEMTIME& out)
{
    if (t < 0 || t > (INT64_MAX / TicksPerSecond) - From1601To1970) return false;
    ULARGE_INTEGER u;
    u.QuadPart = static_cast<std::uint64_t>((static_cast<std::int64_t>(t) + From1601To1970) * TicksPerSecond);
    FILETIME ft;
    ft.dwLowDateTime = u.LowPart;
    ft.dwHighDateTime = u.HighPart;
    return FileTimeToSystemTime(&ft, &out) != 0;
}

void fields_of(const SYSTEMTIME& s, std::tm& out)
{
    out = std::tm{};
    out.tm_year = s.wYear - 1900;
    out.tm_mon = s.wMonth - 1;
    out.tm_mday = s.wDay;
    out.tm_hour = s.wHour;
    out.tm_min = s.wMinute;
    out.tm_sec = s.wSecond;
    out.tm_wday = s.wDayOfWeek;
    out.tm_isdst = -1;
}

}  // namespace

std::time_t host_now()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    return static_cast<std::time_t>(static_cast<std::int64_t>(u.QuadPart / TicksPerSecond) - From1601To1970);
}

// The zone's rules for that day, summer time included.
bool host_local_time(std::time_t t, std::tm& out)
{
    SYSTEMTIME utc, local;
    if (!system_time_of(t, utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
    fields_of(local, out);
    return true;
}

bool host_local_moment(const std::tm& local, std::time_t& moment)
{
    SYSTEMTIME wall{}, utc{};
    if (local.tm_year < 1601 - 1900 || local.tm_year > 30827 - 1900) return false;
    wall.wYear = static_cast<WORD>(local.tm_year + 1900);
    wall.wMonth = static_cast<WORD>(local.tm_mon + 1);
    wall.wDay = static_cast<WORD>(local.tm_mday);
    wall.wHour = static_cast<WORD>(local.tm_hour);
    wall.wMinute = static_cast<WORD>(local.tm_min);
    wall.wSecond = static_cast<WORD>(local.tm_sec);
    // A day past the month's end moves on, as mktime does: through the file time.
    SYSTEMTIME first = wall;
    first.wDay = 1;
    FILETIME ft;
    if (!SystemTimeToFileTime(&first, &ft)) return false;
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    u.QuadPart += static_cast<std::uint64_t>(local.tm_mday - 1) * 86400ULL * TicksPerSecond;
    ft.dwLowDateTime = u.LowPart;
    ft.dwHighDateTime = u.HighPart;
    if (!FileTimeToSystemTime(&ft, &wall) || !TzSpecificLocalTimeToSystemTime(nullptr, &wall, &utc) ||
        !SystemTimeToFileTime(&utc, &ft))
        return false;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    moment = static_cast<std::time_t>(static_cast<std::int64_t>(u.QuadPart / TicksPerSecond) - From1601To1970);
    return true;
}

bool host_utc_time(std::time_t t, std::tm& out)
{
    SYSTEMTIME utc;
    if (!system_time_of(t, utc)) return false;
    fields_of(utc, out);
    return true;
}
