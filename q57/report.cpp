// What q57 writes about a destination: names, numbers and stamps as texts, messages, and
// the verdict on the end of a walk.
#include "report.h"

#include <cstring>

#include "q57.h"

// ---- texts -------------------------------------------------------------------------------

// Two digits at a time from the right: one multiply-and-shift a pair, no division loop
// per digit.
void put_digits_before(char* end, std::uint64_t v)
{
    static constexpr char Pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* at = end;
    while (v >= 100) {
        std::uint64_t pair = v % 100;
        v /= 100;
        at -= 2;
        std::memcpy(at, Pairs + 2 * pair, 2);
    }
    if (v >= 10) {
        at -= 2;
        std::memcpy(at, Pairs + 2 * v, 2);
    } else {
        *--at = static_cast<char>('0' + v);
    }
}

// The digits are counted first, so they go straight to their place in out.
char* put_number(char* out, std::uint64_t v, int width, char fill)
{
    int n = 1;
    for (std::uint64_t ten = 10; n < 20 && v >= ten; ten *= 10) ++n;
    for (; width > n; --width) *out++ = fill;
    put_digits_before(out + n, v);
    return out + n;
}

void append_number(std::string& s, std::uint64_t v, int width, char fill)
{
    char text[MaxNumberText];
    s.append(text, static_cast<std::size_t>(put_number(text, v, width, fill) - text));
}

std::string number_text(std::uint64_t v)
{
    std::string s;
    append_number(s, v);
    return s;
}

namespace {

constexpr char Hex[] = "0123456789ABCDEF";

// Text for a terminal: control bytes as \xHH; for names read from a destination also the
// bytes beyond ASCII and the backslash, so that the shown name tells every byte.
// True when none of the eight bytes of w is shown escaped: each is 0x20 to 0x7E and no
// backslash. Each test tells exactly whether any byte meets it.
constexpr bool all_plain(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    std::uint64_t below_blank = (w - ones * 0x20) & ~w & highs;
    std::uint64_t above_tilde = ((w + ones * (127 - 0x7E)) | w) & highs;
    std::uint64_t slash = w ^ (ones * '\\');
    std::uint64_t backslash = (slash - ones) & ~slash & highs;
    return (below_blank | above_tilde | backslash) == 0;
}

char* put_shown(char* out, std::string_view text, bool every_byte)
{
    // Names are mostly plain: eight bytes at a time while they are, and a tail shorter than
    // eight as the text's last eight bytes, which overlap bytes already found plain.
    std::size_t whole = text.size();
    while (text.size() >= 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data(), 8);
        if (!all_plain(w)) break;
        std::memcpy(out, &w, 8);
        out += 8;
        text.remove_prefix(8);
    }
    if (whole >= 8 && text.size() > 0 && text.size() < 8) {
        std::uint64_t w;
        std::size_t back = 8 - text.size();
        std::memcpy(&w, text.data() - back, 8);
        if (all_plain(w)) {
            std::memcpy(out - back, &w, 8);
            return out + text.size();
        }
    }
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || (every_byte && (c > 0x7F || c == '\\'))) {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = Hex[c >> 4];
            *out++ = Hex[c & 15];
        } else {
            *out++ = ch;
        }
    }
    return out;
}

void append_shown(std::string& s, std::string_view text, bool every_byte)
{
    std::size_t at = s.size();
    s.resize(at + 4 * text.size());
    s.resize(static_cast<std::size_t>(put_shown(s.data() + at, text, every_byte) - s.data()));
}

}  // namespace

char* put_shown_name(char* out, std::string_view name) { return put_shown(out, name, true); }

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
            s += Hex[c >> 4];
            s += Hex[c & 15];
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

namespace {

char* put_date(char* out, PackedDate date)
{
    DateTimeFields f;
    unpack_date_time(date, 0, f);
    out = put_number(out, f.year, 4, '0');
    *out++ = '-';
    out = put_number(out, f.month, 2, '0');
    *out++ = '-';
    return put_number(out, f.day, 2, '0');
}

char* put_time(char* out, PackedTime time)
{
    DateTimeFields f;
    unpack_date_time(0, time, f);
    out = put_number(out, f.hour, 2, '0');
    *out++ = ':';
    return put_number(out, f.minute, 2, '0');
}

// The text that put writes, at most MaxNumberText * 4 bytes, as a string.
template <typename Put>
std::string text_of(Put put)
{
    char text[4 * MaxNumberText];
    return std::string(text, static_cast<std::size_t>(put(text) - text));
}

}  // namespace

std::string date_text(PackedDate date)
{
    return text_of([&](char* out) { return put_date(out, date); });
}

std::string time_text(PackedTime time)
{
    return text_of([&](char* out) { return put_time(out, time); });
}

char* put_stamp(char* out, PackedDate date, PackedTime time)
{
    if (!stamp_valid(date, time)) {
        *out++ = '-';
        std::memset(out, ' ', 15);
        return out + 15;
    }
    out = put_date(out, date);
    *out++ = ' ';
    return put_time(out, time);
}

std::string stamp_text(PackedDate date, PackedTime time)
{
    return text_of([&](char* out) { return put_stamp(out, date, time); });
}

char* put_version(char* out, std::uint16_t version)
{
    out = put_number(out, version >> 8);
    *out++ = '.';
    return put_number(out, version & 0xFF);
}

std::string version_text(std::uint16_t version)
{
    return text_of([&](char* out) { return put_version(out, version); });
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
