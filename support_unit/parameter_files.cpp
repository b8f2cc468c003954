// Parameter files.
#include "parameter_files.h"

#include "parameter_list.h"
#include "platform/block_file.h"
#include "platform/console.h"
#include "platform/dependency_file.h"
#include "platform/heap.h"
#include "platform/io_result.h"
#include "platform/process.h"

TextFile ParameterFile;
bool ParameterFileOpen = false;

namespace {

// The files of the nested calls now running, innermost first; each lives in its call's frame.
struct ReadingLink {
    FileIdentity file;
    const ReadingLink* outer;
};
const ReadingLink* Reading = nullptr;

// Every parameter file read, kept so that the destination can never be one of them.
struct ReadRecord {
    FileIdentity file;
    ReadRecord* next;
};
ReadRecord* FilesRead = nullptr;

bool being_read(const FileIdentity& id)
{
    for (const ReadingLink* l = Reading; l != nullptr; l = l->outer)
        if (same_file(l->file, id)) return true;
    return false;
}

[[noreturn]] void stop_with(std::string_view name, std::string_view why)
{
    write_text("!!  Paramin file ");
    write_text(name);
    write_text(why);
    write_line_end();
    end_statement();
    stop_program(2);
}

// The cut name would be another file: one line of at most 79 characters, as every stop.
[[noreturn]] void refuse_cut_name(std::string_view name)
{
    write_text(concat("*** Name too long: ", name).view().substr(0, 79));
    write_line_end();
    end_statement();
    stop_program(3);
}

void remember(const FileIdentity& id)
{
    if (!id.known) return;
    auto* r = heap_new<ReadRecord>();
    r->file = id;
    r->next = FilesRead;
    FilesRead = r;
}

// Takes one character: the end mark at the end of the file, without reading.
unsigned char take_char()
{
    if (unsigned char c; take_read_ahead(ParameterFile, c)) return c;
    bool at_end = text_at_end(ParameterFile);
    take_io_result();
    if (at_end) return 26;
    unsigned char c = read_char(ParameterFile);
    take_io_result();
    return c;
}

}  // namespace

void read_parameter_file(const Name& text, std::string_view whole)
{
    stack_check();
    Name name(substring(text.view(), 9, 255));
    if (ParameterFile.open) close_text(ParameterFile);
    take_io_result();
    if (whole != text.view()) refuse_cut_name(whole.substr(8));

    // A file already being read further out would be read without end.
    FileIdentity id;
    if (!name.empty()) {
        id = identity_of_name(name.view());
        if (being_read(id)) stop_with(name.view(), "  refers back to itself.");
    }
    open_text(ParameterFile, name.view());
    if (take_io_result() != 0) stop_with(name.view(), "  not found.");
    ParameterFileOpen = true;
    if (name.empty()) id = identity_of_text(ParameterFile);
    else list_opened_file();  // standard input is no file a build could name
    remember(id);

    ReadingLink link{name.empty() ? FileIdentity{} : id, Reading};
    Reading = &link;
    for (std::string token = read_token(); !token.empty(); token = read_token()) classify_parameter(token);
    Reading = link.outer;

    if (ParameterFile.open) close_text(ParameterFile);
    take_io_result();
    ParameterFileOpen = false;
}

std::string read_token()
{
    std::string token;
    unsigned char c;
    do c = take_char();
    while (c != 26 && c <= 32);
    while (c != 26 && c != ' ') {
        token += static_cast<char>(c);  // whole: classification keeps the first 79 characters
        take_read_ahead_word(ParameterFile, token);
        c = take_char();
        if (c < 32 && c != 26) c = ' ';  // control characters separate like blanks
    }
    return token;
}

bool was_parameter_file(const FileIdentity& id)
{
    for (const ReadRecord* r = FilesRead; r != nullptr; r = r->next)
        if (same_file(r->file, id)) return true;
    return false;
}
