// Text files read a character at a time; Ctrl-Z and the end of the data end the text.
#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host_names.h"
#include "host_files.h"
#include "io_result.h"
#include "process.h"

namespace {

constexpr unsigned char EndMark = 26;

void refill(TextFile& f)
{
    f.next = 0;
    f.filled = 0;
    for (;;) {
        ssize_t n = ::read(f.handle, f.buffer, sizeof f.buffer);
        if (n > 0) {
            f.filled = static_cast<std::uint16_t>(n);
            return;
        }
        if (n < 0 && errno == EINTR) {
            check_break();  // a break during a read from a terminal or pipe stops here
            continue;
        }
        if (n < 0) set_io_result(code_from_errno(errno, HostOp::Read));
        f.at_end = true;  // a failed read ends the text like its end
        return;
    }
}

// True when a character is buffered; reads more when needed.
bool have_char(TextFile& f)
{
    if (f.next < f.filled) return true;
    if (!f.at_end) refill(f);
    return f.next < f.filled;
}

}  // namespace

void open_text(TextFile& f, std::string_view name)
{
    check_break();
    if (f.open) close_text(f);
    f = TextFile{};
    if (name.empty()) {
        f.handle = STDIN_FILENO;
        f.standard_input = true;
        f.open = true;
        return;
    }
    std::string path;
    if (IoResultCode code = resolve_existing(name, path)) return set_io_result(code);
    int fd = open_host_file(path, O_RDONLY);
    if (fd < 0) return;
    f.handle = fd;
    f.open = true;
}

unsigned char read_char(TextFile& f)
{
    check_break();
    if (!f.open) {
        set_io_result(104);
        return EndMark;
    }
    if (!have_char(f) || f.buffer[f.next] == EndMark) return EndMark;
    return f.buffer[f.next++];
}

bool text_at_end(TextFile& f)
{
    check_break();
    if (io_result_pending()) return false;
    if (!f.open) {
        set_io_result(104);
        return false;
    }
    return !have_char(f) || f.buffer[f.next] == EndMark;
}

void close_text(TextFile& f)
{
    check_break();
    if (!f.open) return set_io_result(103);
    if (!f.standard_input && ::close(f.handle) != 0 && errno != EINTR)
        set_io_result(code_from_errno(errno, HostOp::Close));
    f.open = false;
    f.handle = -1;
    f.filled = f.next = 0;
}

FileIdentity identity_of_text(const TextFile& f)
{
    FileIdentity id;
    struct stat st {};
    if (f.open && ::fstat(f.handle, &st) == 0)
        id = identity_from_stat(st);
    return id;
}
