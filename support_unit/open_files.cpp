// Open-file table, I/O failure stop, code messages.
#include "open_files.h"

#include "platform/console.h"
#include "platform/number_text.h"
#include "platform/process.h"

// The table borrows its pointers, and nullptr marks a free slot. A registered BlockFile must stay
// alive until close_registered takes it out, because check_io looks into every entry.
BlockFile* OpenFileTable[OpenFileSlots] = {};
IoResultCode LastIoResult = 0;

namespace {

constexpr char HexDigits[17] = "0123456789ABCDEF";

// Both bounds belong to the range, so 205, 206 and 207 share one text.
struct CodeMessage {
    int first, last;
    std::string_view text;
};
// clang-format off
constexpr CodeMessage Messages[] = {
    {2, 2, "File not found"},           {3, 3, "Path not found"},
    {4, 4, "Too many open files"},      {5, 5, "File access denied"},
    {6, 6, "Invalid file handle"},      {12, 12, "Invalid file access code"},
    {100, 100, "Read past end of file"}, {101, 101, "Disk full"},
    {102, 102, "File not assigned"},    {103, 103, "File not open"},
    {104, 105, "File opened in bad mode"}, {106, 106, "Invalid numeric format"},
    {200, 200, "Division by zero"},     {201, 201, "Out of range"},
    {202, 202, "Stack overflow"},       {203, 203, "Heap overflow"},
    {204, 204, "Invalid pointer operation"}, {205, 207, "Floating point error"},
    {250, 250, "Break by operator."},
};
// clang-format on

}  // namespace

std::string_view io_message(int code)
{
    for (const CodeMessage& m : Messages)
        if (code >= m.first && code <= m.last) return m.text;
    return {};
}

namespace {

// The slot that holds file (a free slot for nullptr); 0 when none does.
int find_slot(const BlockFile* file)
{
    // Slots count from 1 so that 0 can mean none, which lets callers test the result directly. The
    // search takes the lowest match, so a new file goes into the first free slot.
    for (int slot = 1; slot <= OpenFileSlots; ++slot)
        if (OpenFileTable[slot - 1] == file) return slot;
    return 0;  // no slot holds it
}

}  // namespace

bool open_if_exists(BlockFile& file, const Name& name, const FoundName* found)
{
    assign_file(file, name.view());
    open_file(file, 1, found);
    LastIoResult = take_io_result();
    return LastIoResult == 0;
}

void close_unregistered(BlockFile& file)
{
    close_file(file);
    // The code is taken and dropped, so that a failed close is not reported by a later check_io;
    // LastIoResult keeps its earlier value.
    take_io_result();
}

bool file_exists(const Name& name, FoundName* found)
{
    bool opens = probe_file(name.view(), found);
    LastIoResult = take_io_result();
    return opens;
}

void register_file(BlockFile& file)
{
    // A full table is never reached by the converter; the file then stays unregistered.
    if (int slot = find_slot(nullptr)) OpenFileTable[slot - 1] = &file;
}

void open_registered(BlockFile& file, const Name& name, bool create, const FoundName* found)
{
    assign_file(file, name.view());
    if (create) create_file(file, 1);
    else open_file(file, 1, found);
    // check_io does not return after a failure, so only a file that really opened reaches the
    // table.
    check_io(file);
    register_file(file);
}

void close_registered(BlockFile& file)
{
    close_file(file);
    check_io(file);
    // An unregistered file yields slot 0 and leaves the table alone.
    if (int slot = find_slot(&file)) OpenFileTable[slot - 1] = nullptr;
}

void check_io(BlockFile& file)
{
    // The code is stored before anything is written or closed, since the number shown, its message
    // and the exit status all come from it.
    LastIoResult = take_io_result();
    if (LastIoResult == 0) return;
    write_line_end();
    write_text("**  File I/O Error ");
    write_number(LastIoResult);
    write_text("   ");
    if (std::string_view message = io_message(LastIoResult); !message.empty()) {
        write_text(message);
        write_line_end();
    }
    write_text(" File ");
    write_text(file.name.view());
    write_line_end();
    end_statement();
    // The state test passes over a registered file that is not open. Results of these closes are
    // not checked: calling check_io here would start the report again.
    for (BlockFile* f : OpenFileTable)
        if (f != nullptr && f->state == FileState::Open) close_file(*f);
    write_text(" Program terminated.");
    write_line_end();
    end_statement();
    stop_program(LastIoResult);
}

BoundedString<255> int_to_text(std::int16_t value) { return number_to_text(value); }

void write_hex(std::uint16_t value, int digits)
{
    // The shift starts at the highest digit wanted and falls by 4 bits per digit. At least two
    // digits are written: 0x1A2B with digits 2 starts at shift 4 and gives "2B", with 3 it gives
    // "A2B".
    int shift = digits >= 4 ? 12 : digits == 3 ? 8 : 4;
    for (; shift >= 0; shift -= 4) write_char(HexDigits[(value >> shift) & 15]);
}
