// What q57 writes about a destination: names, numbers and stamps as texts, messages, and
// the verdict on the end of a walk.
#include "report.h"

#include <charconv>

#include "q57.h"

// ---- texts -------------------------------------------------------------------------------

void append_number(std::string& s, std::uint64_t v, int width, char fill)
{
    // The largest 64-bit value has 20 decimal digits, so the conversion always fits and its error
    // code needs no test.
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    auto n = static_cast<int>(r.ptr - digits);
    // The width is a minimum: 7 in width 2 with fill '0' gives "07", while a longer number is
    // written whole. The test also keeps a negative difference from being cast to a huge unsigned
    // count.
    if (width > n) s.append(static_cast<std::size_t>(width - n), fill);
    s.append(digits, static_cast<std::size_t>(n));
}

std::string number_text(std::uint64_t v)
{
    std::string s;
    append_number(s, v);
    return s;
}

namespace {

void append_hex_byte(std::string& s, unsigned char c)
{
    constexpr char Hex[] = "0123456789ABCDEF";
    s += Hex[c >> 4];
    s += Hex[c & 15];
}

// Text for a terminal: control bytes as \xHH; for names read from a destination also the
// bytes beyond ASCII and the backslash, so that the shown name tells every byte.
void append_shown(std::string& s, std::string_view text, bool every_byte)
{
    for (char ch : text) {
        // Plain char may be signed; without the cast a byte beyond ASCII could be negative and
        // pass for a control byte in the comparisons.
        auto c = static_cast<unsigned char>(ch);
        // Since a name's own backslash comes out as \x5C, a backslash in a shown name always
        // starts an escape. A path keeps its backslashes and multi-byte characters as given.
        if (c < 0x20 || c == 0x7F || (every_byte && (c > 0x7F || c == '\\'))) {
            s += "\\x";
            append_hex_byte(s, c);
        } else {
            s += ch;
        }
    }
}

}  // namespace

void append_shown_name(std::string& s, std::string_view name) { append_shown(s, name, true); }

std::string shown_name(std::string_view name)
{
    std::string s;
    append_shown(s, name, true);
    return s;
}

std::string shown_path(std::string_view path)
{
    std::string s;
    append_shown(s, path, false);
    return s;
}

std::string json_string(std::string_view text)
{
    std::string s = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            s += '\\';
            s += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            s += "\\u00";
            append_hex_byte(s, c);
        } else {
            s += ch;
        }
    }
    s += '"';
    return s;
}

// The year is wrapped, so a 29 February is taken in any year.
bool stamp_valid(PackedDate date, PackedTime time)
{
    constexpr std::uint16_t MonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    DateTimeFields f;
    unpack_date_time(date, time, f);
    // The month must be tested before the day: month 0 or 13 would index outside MonthDays, and &&
    // stops before that happens.
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= MonthDays[f.month - 1] && f.hour < 24 &&
           f.minute < 60;
}

// Formats without checking: a stamp with month and day 0 would come out as "1980-00-00", so a
// caller that may hold one asks stamp_valid first, as append_stamp does.
void append_date(std::string& s, PackedDate date)
{
    DateTimeFields f;
    unpack_date_time(date, 0, f);
    append_number(s, f.year, 4, '0');
    s += '-';
    append_number(s, f.month, 2, '0');
    s += '-';
    append_number(s, f.day, 2, '0');
}

void append_time(std::string& s, PackedTime time)
{
    DateTimeFields f;
    unpack_date_time(0, time, f);
    append_number(s, f.hour, 2, '0');
    s += ':';
    append_number(s, f.minute, 2, '0');
}

std::string date_text(PackedDate date)
{
    std::string s;
    append_date(s, date);
    return s;
}

std::string time_text(PackedTime time)
{
    std::string s;
    append_time(s, time);
    return s;
}

void append_stamp(std::string& s, PackedDate date, PackedTime time)
{
    if (!stamp_valid(date, time)) {
        s += '-';
        // One dash and 15 blanks make 16 characters, the length of "1992-10-09 14:35", so columns
        // that follow stay aligned.
        s.append(15, ' ');
        return;
    }
    append_date(s, date);
    s += ' ';
    append_time(s, time);
}

std::string stamp_text(PackedDate date, PackedTime time)
{
    std::string s;
    append_stamp(s, date, time);
    return s;
}

void append_version(std::string& s, std::uint16_t version)
{
    // The high byte is the major number and the low byte the minor, each in plain decimal without
    // padding: 0x0107 gives "1.7" and 0x010A gives "1.10".
    append_number(s, version >> 8);
    s += '.';
    append_number(s, version & 0xFF);
}

std::string version_text(std::uint16_t version)
{
    std::string s;
    append_version(s, version);
    return s;
}

// The text is written as it stands, so a caller passes names and paths through shown_name or
// shown_path first.
void message(std::string_view text)
{
    std::string line = "q57: ";
    line += text;
    line += '\n';
    write_standard_error(line);
}

// ---- the input and the walk's end --------------------------------------------------------

namespace {

// A break of these two rules concerns no entry, so problem_text names none for it.
bool in_end_block(LayoutRule rule) { return rule == LayoutRule::EndBlock || rule == LayoutRule::NothingAfterEnd; }

int status_of(const WalkStep& step)
{
    if (step.kind == StepKind::End) return ExitSound;
    // A failed read tells nothing about the file's soundness, so it counts as trouble; Broken and
    // Cut both give the unsound status.
    return step.kind == StepKind::ReadFailed ? ExitTrouble : ExitUnsound;
}

}  // namespace

bool open_input(Input& in, const char* path)
{
    // Only the pointer is kept, so the path's characters must outlive the Input; report_end still
    // reads them after the walk.
    in.path = path;
    if (PlainError e = open_plain_input(in.file, path)) {
        message(shown_path(path) + ": cannot open: " + std::string(plain_error_text(e)));
        return false;
    }
    return true;
}

std::string entry_words(const DestinationEntry& e, bool named)
{
    std::string s = "entry " + number_text(e.index);
    // The name comes out of the descriptor, so named may be true only when the entry's descriptor
    // was read; problem_text passes has_descriptor for that reason.
    if (named) s += " \"" + shown_name(trimmed_name(e.descriptor)) + "\"";
    return s;
}

// The text stays empty for a walk that ended at End; report_end does not ask for one then.
std::string problem_text(const DestinationWalk& walk, const WalkStep& step)
{
    std::string s;
    if (step.kind == StepKind::Broken) {
        s = "unsound at offset " + number_text(step.offset);
        if (!in_end_block(step.rule)) s += " (" + entry_words(step.entry, step.has_descriptor) + ")";
        s += ": " + std::string(rule_text(step.rule)) + ", found ";
        if (step.rule == LayoutRule::NothingAfterEnd) {
            // Here the count of surplus bytes replaces the found value: with size 1000 and offset
            // 996 the text says "4 bytes at offset 996".
            std::uint64_t after = walk.source.size - step.offset;
            s += number_text(after) + (after == 1 ? " byte" : " bytes") + " at offset " + number_text(step.offset);
        } else {
            s += number_text(step.found);
        }
        s += " [" + std::string(rule_identifier(step.rule)) + "]";
    } else if (step.kind == StepKind::Cut) {
        s = "incomplete at offset " + number_text(step.offset) + ": " + std::string(cut_text(step.cut));
        if (step.cut != CutPlace::BeforeEndBlock && step.cut != CutPlace::InEndBlock)
            s += " (" + entry_words(step.entry, step.has_descriptor) + ")";
        // last_complete is used only once an entry has been completed; its descriptor was then
        // read, so it can be named without a test.
        if (walk.complete_entries == 0) s += "; no entry is complete";
        else s += "; the last complete entry is " + entry_words(walk.last_complete, true);
    } else if (step.kind == StepKind::ReadFailed) {
        s = "cannot read at offset " + number_text(step.offset);
    }
    return s;
}

int report_end(const Input& in, const DestinationWalk& walk, const WalkStep& step)
{
    if (step.kind != StepKind::End) message(shown_path(in.path) + ": " + problem_text(walk, step));
    return status_of(step);
}

bool end_block_present(const WalkStep& step)
{
    // Surplus bytes can only be found once the end block has been passed, so that break still
    // counts as present. A break of EndBlock itself, a cut or a failed read does not.
    return step.kind == StepKind::End || (step.kind == StepKind::Broken && step.rule == LayoutRule::NothingAfterEnd);
}

std::string count_words(std::uint32_t n) { return number_text(n) + (n == 1 ? " entry" : " entries"); }
