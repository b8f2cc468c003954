// Preloaded into a program under test: every write to a regular file takes only half of
// what it is asked for (at least one byte), as a host may, so that the program's write
// loop must go on from where each write stopped. Each write cut short adds one byte to the
// file that DIROZEVI_SHORT_WRITE_LOG names, which tells the test the shim was there.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);

WriteCall real_write()
{
    static WriteCall real = reinterpret_cast<WriteCall>(::dlsym(RTLD_NEXT, "write"));
    return real;
}

void note_cut()
{
    static int log = -2;
    if (log == -2) {
        const char* path = std::getenv("DIROZEVI_SHORT_WRITE_LOG");
        log = path == nullptr ? -1 : ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (log >= 0) real_write()(log, "w", 1);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    struct stat st {};
    if (fd > 2 && count > 1 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        count /= 2;
        note_cut();
    }
    return real_write()(fd, buffer, count);
}
