// Text files read a character at a time; Ctrl-Z and the end of the data end the text.
#include "text_file.h"

#include "dependency_file.h"
#include "host_names.h"
#include "file_open.h"
#include "io_result.h"
#include "process.h"

namespace {

constexpr unsigned char EndMark = 26;

ReadAhead StandardInput;

ReadAhead& ahead(TextFile& f) { return f.standard_input ? StandardInput : f.own; }

void refill(HostHandle handle, ReadAhead& a)
{
    a.next = 0;
    a.filled = 0;
    std::size_t n = 0;
    HostError e = host_read(handle, a.buffer, sizeof a.buffer, n);
    if (e == 0 && n > 0) {
        a.filled = static_cast<std::uint16_t>(n);
        return;
    }
    if (e != 0) set_io_result(code_from_host_error(e, HostOp::Read));
    a.at_end = true;  // a failed read ends the text like its end
}

// True when a character is buffered; reads more when needed.
bool have_char(TextFile& f)
{
    ReadAhead& a = ahead(f);
    if (a.next < a.filled) return true;
    if (!a.at_end) refill(f.handle, a);
    return a.next < a.filled;
}

bool at_end_mark(TextFile& f) { return !have_char(f) || ahead(f).buffer[ahead(f).next] == EndMark; }

}  // namespace

void open_text(TextFile& f, std::string_view name)
{
    check_break();
    if (f.open) close_text(f);
    f = TextFile{};
    if (name.empty()) {
        f.handle = host_standard_input();
        f.standard_input = true;
        f.open = true;
        StandardInput.at_end = false;  // what it holds stays; its end is found again
        return;
    }
    std::string path;
    if (IoResultCode code = resolve_existing(name, path)) return set_io_result(code);
    HostHandle handle = open_host_file(path, HostOpen::Read);
    if (handle == NoHandle) return;
    f.handle = handle;
    f.open = true;
    if (dependency_file_wanted()) note_opened(path, identity_of_handle(handle));
}

unsigned char read_char(TextFile& f)
{
    check_break();
    if (!f.open) {
        set_io_result(104);
        return EndMark;
    }
    if (at_end_mark(f)) return EndMark;
    ReadAhead& a = ahead(f);
    return a.buffer[a.next++];
}

bool text_at_end(TextFile& f)
{
    check_break();
    if (io_result_pending()) return false;
    if (!f.open) {
        set_io_result(104);
        return false;
    }
    return at_end_mark(f);
}

bool take_read_ahead(TextFile& f, unsigned char& c)
{
    check_break();
    if (!f.open || io_result_pending()) return false;
    ReadAhead& a = ahead(f);
    if (a.next >= a.filled || a.buffer[a.next] == EndMark) return false;
    c = a.buffer[a.next++];
    return true;
}

// No host call comes between the characters: one break check serves them all.
void take_read_ahead_word(TextFile& f, std::string& word)
{
    check_break();
    if (!f.open || io_result_pending()) return;
    ReadAhead& a = ahead(f);
    std::size_t from = a.next;
    while (a.next < a.filled && a.buffer[a.next] > ' ') ++a.next;
    word.append(reinterpret_cast<const char*>(a.buffer) + from, a.next - from);
}

void close_text(TextFile& f)
{
    check_break();
    if (!f.open) return set_io_result(103);
    if (!f.standard_input)
        if (HostError e = host_close(f.handle)) set_io_result(code_from_host_error(e, HostOp::Close));
    f.open = false;
    f.handle = NoHandle;
    f.own = ReadAhead{};
}

FileIdentity identity_of_text(const TextFile& f) { return f.open ? identity_of_handle(f.handle) : FileIdentity{}; }
