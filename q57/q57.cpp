// q57: lists, verifies and extracts a destination that dirozevi wrote.
//
// The layout is known only to the reader in the support unit; this file turns its steps
// into rows, verdicts and extracted files. Exit status: 0 all is well, 1 the file is
// unsound or incomplete (or an entry's name cannot be a file name), 2 usage or I/O error.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plain_file.h"
#include "q57_help_text.h"  // HelpText, made by the build from q57/help.txt
#include "support_unit/descriptor.h"
#include "support_unit/destination_reader.h"

#ifndef Q57_VERSION
#define Q57_VERSION "unknown"
#endif

namespace {

constexpr int ExitSound = 0;
constexpr int ExitUnsound = 1;
constexpr int ExitTrouble = 2;

constexpr std::size_t CopyChunk = 64 * 1024;  // bytes moved per read and write in extract

// ---- texts -------------------------------------------------------------------------------

void append_number(std::string& s, std::uint64_t v, int width = 0, char fill = ' ')
{
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    auto n = static_cast<int>(r.ptr - digits);
    if (width > n) s.append(static_cast<std::size_t>(width - n), fill);
    s.append(digits, static_cast<std::size_t>(n));
}

std::string number_text(std::uint64_t v)
{
    std::string s;
    append_number(s, v);
    return s;
}

void append_hex_byte(std::string& s, unsigned char c)
{
    constexpr char Hex[] = "0123456789ABCDEF";
    s += Hex[c >> 4];
    s += Hex[c & 15];
}

// Text for a terminal: control bytes as \xHH; for names read from a destination also the
// bytes beyond ASCII and the backslash, so that the shown name tells every byte.
std::string shown(std::string_view text, bool every_byte)
{
    std::string s;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || (every_byte && (c > 0x7F || c == '\\'))) {
            s += "\\x";
            append_hex_byte(s, c);
        } else {
            s += ch;
        }
    }
    return s;
}

std::string shown_name(std::string_view name) { return shown(name, true); }
std::string shown_path(std::string_view path) { return shown(path, false); }

// A JSON string: each byte outside printable ASCII stands for the code point of its value.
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

// A stamp that the converter could not take (it writes 1980 with every other field 0) or a
// damaged one is no date: it is shown as "-", and as null in JSON. The year is wrapped, so
// a 29 February is taken in any year.
bool stamp_valid(PackedDate date, PackedTime time)
{
    constexpr std::uint16_t MonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    DateTimeFields f;
    unpack_date_time(date, time, f);
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= MonthDays[f.month - 1] && f.hour < 24 &&
           f.minute < 60;
}

std::string date_text(PackedDate date)
{
    DateTimeFields f;
    unpack_date_time(date, 0, f);
    std::string s;
    append_number(s, f.year, 4, '0');
    s += '-';
    append_number(s, f.month, 2, '0');
    s += '-';
    append_number(s, f.day, 2, '0');
    return s;
}

std::string time_text(PackedTime time)
{
    DateTimeFields f;
    unpack_date_time(0, time, f);
    std::string s;
    append_number(s, f.hour, 2, '0');
    s += ':';
    append_number(s, f.minute, 2, '0');
    return s;
}

// "1992-10-09 14:35", or "-" filled to the same width.
std::string stamp_text(PackedDate date, PackedTime time)
{
    if (stamp_valid(date, time)) return date_text(date) + " " + time_text(time);
    return "-" + std::string(15, ' ');
}

std::string version_text(std::uint16_t version)
{
    return number_text(version >> 8) + "." + number_text(version & 0xFF);
}

void message(std::string_view text)
{
    std::string line = "q57: ";
    line += text;
    line += '\n';
    write_standard_error(line);
}

// ---- the command line --------------------------------------------------------------------

enum class Command : std::uint8_t { List, Verify, Extract, Help, Version };

struct Options {
    Command command = Command::Help;
    bool json = false;
    bool force = false;
    bool strip_pad = false;
    std::vector<const char*> operands;
};

// Tells a usage error (exit status ExitTrouble); false, for the parser to return.
bool usage_error(std::string_view text)
{
    message(std::string(text) + "\nTry 'q57 --help' for more information.");
    return false;
}

// Fills options; true when the command may run, false after a usage error was told.
bool parse_command_line(int argc, char** argv, Options& o)
{
    if (argc < 2) return usage_error("a command is needed: list, verify or extract");
    std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        o.command = Command::Help;
        return true;
    }
    if (first == "--version") {
        o.command = Command::Version;
        return true;
    }
    if (first == "list") o.command = Command::List;
    else if (first == "verify") o.command = Command::Verify;
    else if (first == "extract") o.command = Command::Extract;
    else return usage_error("unknown command '" + shown_path(first) + "'");

    bool options_end = false;
    for (int i = 2; i < argc; ++i) {
        std::string_view a = argv[i];
        if (options_end || a.size() < 2 || a[0] != '-') {
            o.operands.push_back(argv[i]);
        } else if (a == "--") {
            options_end = true;
        } else if (a == "--help" || a == "-h") {
            o.command = Command::Help;
            return true;
        } else if (a == "--json" && o.command == Command::List) {
            o.json = true;
        } else if (a == "--force" && o.command == Command::Extract) {
            o.force = true;
        } else if (a == "--strip-pad" && o.command == Command::Extract) {
            o.strip_pad = true;
        } else {
            return usage_error("unknown option '" + shown_path(a) + "' for " + std::string(first));
        }
    }
    std::size_t most = o.command == Command::Extract ? 2 : 1;
    if (o.operands.empty()) return usage_error(std::string(first) + " needs a FILE");
    if (o.operands.size() > most) return usage_error("too many operands for " + std::string(first));
    return true;
}

// ---- the walk's end ----------------------------------------------------------------------

// The destination being read, as named and as opened. It holds no pointer into itself, so
// a copy cannot dangle; the reader's source is made from the file where it is used.
struct Input {
    const char* path = nullptr;
    PlainFile file;
};

bool open_input(Input& in, const char* path)
{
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
    if (named) s += " \"" + shown_name(trimmed_name(e.descriptor)) + "\"";
    return s;
}

bool in_end_block(LayoutRule rule)
{
    return rule == LayoutRule::EndBlock || rule == LayoutRule::NothingAfterEnd;
}

// One sentence on why the walk ended, without the file name.
std::string problem_text(const DestinationWalk& walk, const WalkStep& step)
{
    std::string s;
    if (step.kind == StepKind::Broken) {
        s = "unsound at offset " + number_text(step.offset);
        if (!in_end_block(step.rule)) s += " (" + entry_words(step.entry, step.has_descriptor) + ")";
        s += ": " + std::string(rule_text(step.rule)) + ", found ";
        if (step.rule == LayoutRule::NothingAfterEnd) {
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
        if (walk.complete_entries == 0) s += "; no entry is complete";
        else s += "; the last complete entry is " + entry_words(walk.last_complete, true);
    } else if (step.kind == StepKind::ReadFailed) {
        s = "cannot read at offset " + number_text(step.offset);
    }
    return s;
}

int status_of(const WalkStep& step)
{
    if (step.kind == StepKind::End) return ExitSound;
    return step.kind == StepKind::ReadFailed ? ExitTrouble : ExitUnsound;
}

// Reports a walk that ended other than at a sound end block; returns the exit status.
int report_end(const Input& in, const DestinationWalk& walk, const WalkStep& step)
{
    if (step.kind != StepKind::End) message(shown_path(in.path) + ": " + problem_text(walk, step));
    return status_of(step);
}

bool end_block_present(const WalkStep& step)
{
    return step.kind == StepKind::End ||
           (step.kind == StepKind::Broken && step.rule == LayoutRule::NothingAfterEnd);
}

std::string count_words(std::uint32_t n)
{
    return number_text(n) + (n == 1 ? " entry" : " entries");
}

// ---- list --------------------------------------------------------------------------------

void list_row(const DestinationEntry& e)
{
    const DescriptorSegment& d = e.descriptor;
    std::string name = shown_name(trimmed_name(d));
    std::string row = name;
    if (name.size() < 12) row.append(12 - name.size(), ' ');
    row += ' ';
    append_number(row, d.page_count, 6);
    append_number(row, d.last_page_length, 6);
    append_number(row, e.data_length, 10);
    row += "  " + stamp_text(d.source_date, d.source_time);
    row += "  " + stamp_text(d.conversion_date, d.conversion_time);
    row += "  " + version_text(d.version) + "\n";
    write_standard_output(row);
}

// name_date and name_time as texts, or null for no valid stamp; the packed words as numbers.
void append_json_stamp(std::string& row, std::string_view name, PackedDate date, PackedTime time)
{
    bool valid = stamp_valid(date, time);
    row += ",\"" + std::string(name) + "_date\":" + (valid ? "\"" + date_text(date) + "\"" : "null");
    row += ",\"" + std::string(name) + "_time\":" + (valid ? "\"" + time_text(time) + "\"" : "null");
    row += ",\"" + std::string(name) + "_date_word\":" + number_text(date);
    row += ",\"" + std::string(name) + "_time_word\":" + number_text(time);
}

void json_row(const DestinationEntry& e, bool first)
{
    const DescriptorSegment& d = e.descriptor;
    std::string row = first ? "\n" : ",\n";
    row += "{\"index\":" + number_text(e.index);
    row += ",\"offset\":" + number_text(e.offset);
    row += ",\"segment_name\":" + json_string(trimmed_name(d));
    row += ",\"page_count\":" + number_text(d.page_count);
    row += ",\"last_page_length\":" + number_text(d.last_page_length);
    row += ",\"data_offset\":" + number_text(e.data_offset);
    row += ",\"data_length\":" + number_text(e.data_length);
    append_json_stamp(row, "source", d.source_date, d.source_time);
    append_json_stamp(row, "conversion", d.conversion_date, d.conversion_time);
    row += ",\"version\":\"" + version_text(d.version) + "\"}";
    write_standard_output(row);
}

void json_tail(const DestinationWalk& walk, const WalkStep& step)
{
    std::string s = "\n],\"entry_count\":" + number_text(walk.complete_entries);
    s += ",\"end_block\":";
    s += end_block_present(step) ? "true" : "false";
    s += ",\"status\":";
    switch (step.kind) {
    case StepKind::End: s += "\"sound\",\"problem\":null}\n"; break;
    case StepKind::Broken:
        s += "\"unsound\",\"problem\":{\"offset\":" + number_text(step.offset) + ",\"rule\":" +
             json_string(rule_identifier(step.rule));
        break;
    case StepKind::Cut: s += "\"incomplete\",\"problem\":{\"offset\":" + number_text(step.offset); break;
    default: s += "\"unreadable\",\"problem\":{\"offset\":" + number_text(step.offset); break;
    }
    if (step.kind != StepKind::End) s += ",\"message\":" + json_string(problem_text(walk, step)) + "}}\n";
    write_standard_output(s);
}

int run_list(const Options& o)
{
    Input in;
    if (!open_input(in, o.operands[0])) return ExitTrouble;
    DestinationWalk walk;
    begin_walk(walk, file_source(in.file));
    if (o.json) write_standard_output("{\"entries\":[");
    else write_standard_output("NAME          PAGES  LAST    LENGTH  SOURCE            CONVERTED         VERSION\n");
    WalkStep step;
    for (;;) {
        step = next_step(walk);
        if (step.kind != StepKind::Entry) break;
        if (o.json) json_row(step.entry, step.entry.index == 1);
        else list_row(step.entry);
    }
    if (o.json) json_tail(walk, step);
    else
        write_standard_output(count_words(walk.complete_entries) + ", " +
                              (end_block_present(step) ? "end block present" : "no end block") + "\n");
    close_plain(in.file);
    return report_end(in, walk, step);
}

// ---- verify ------------------------------------------------------------------------------

int run_verify(const Options& o)
{
    Input in;
    if (!open_input(in, o.operands[0])) return ExitTrouble;
    DestinationWalk walk;
    begin_walk(walk, file_source(in.file));
    WalkStep step;
    do {
        step = next_step(walk);
    } while (step.kind == StepKind::Entry);
    close_plain(in.file);
    if (step.kind == StepKind::End)
        write_standard_output(shown_path(in.path) + ": sound: " + count_words(walk.complete_entries) +
                              " and the end block\n");
    return report_end(in, walk, step);
}

// ---- extract -----------------------------------------------------------------------------

// Why a name cannot be a file inside DIR; empty when it can.
std::string_view name_refusal(std::string_view name)
{
    if (name.empty()) return "the name is empty";
    if (name == "." || name == "..") return "the name denotes a directory";
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '/') return "the name holds a \"/\"";
        if (c < 0x20 || c == 0x7F) return "the name holds a control character";
    }
    return {};
}

struct Output {
    const char* dir_path;
    PlainDirectory dir;
    std::vector<unsigned char> buffer;
    std::vector<std::string> written;  // names this run has written, to replace none of them
};

std::string output_path(const Output& out, std::string_view name)
{
    std::string s = shown_path(out.dir_path);
    if (s.empty() || s.back() != '/') s += '/';
    return s + shown_name(name);
}

// What became of one entry.
enum class EntryOutcome : std::uint8_t {
    Written,   // its file is complete under the entry's name
    Refused,   // the name cannot be a file here (unsound); the next entry goes on
    NotBegun,  // the file could not be begun (the name is taken, say); the next entry goes on
    Failed,    // a read or write failed: the whole extraction ends
};

int exit_status(EntryOutcome outcome)
{
    switch (outcome) {
    case EntryOutcome::Written: return ExitSound;
    case EntryOutcome::Refused: return ExitUnsound;
    case EntryOutcome::NotBegun: case EntryOutcome::Failed: break;
    }
    return ExitTrouble;
}

EntryOutcome refuse_entry(const Input& in, const DestinationEntry& e, std::string_view why)
{
    message(shown_path(in.path) + ": " + entry_words(e, true) + ": refused: " + std::string(why));
    return EntryOutcome::Refused;
}

// Copies one entry's data into a new file that takes the entry's name only when complete,
// so a failure leaves what stood under that name as it was.
EntryOutcome extract_entry(const Options& o, const Input& in, Output& out, const DestinationEntry& e)
{
    const ByteSource source = file_source(in.file);
    std::string_view name = trimmed_name(e.descriptor);
    if (std::string_view why = name_refusal(name); !why.empty()) return refuse_entry(in, e, why);
    if (std::find(out.written.begin(), out.written.end(), name) != out.written.end())
        return refuse_entry(in, e, "an earlier entry has the same name");
    std::uint64_t length = e.data_length;
    if (o.strip_pad) {
        unsigned char last = 1;
        if (!read_source(source, e.data_offset + length - 1, &last, 1)) {
            message(shown_path(in.path) + ": cannot read at offset " + number_text(e.data_offset + length - 1));
            return EntryOutcome::Failed;
        }
        if (last == 0) length -= 1;
    }

    std::string file_name(name);  // holds no NUL: name_refusal saw to that
    PlainReplacement f;
    if (PlainError err = begin_replacement(out.dir, file_name.c_str(), o.force, in.file, f)) {
        if (err == PlainIsInput) return refuse_entry(in, e, "the name is the file being extracted");
        std::string why(plain_error_text(err));
        if (err == PlainExists) why += "; --force replaces it";
        message(output_path(out, name) + ": " + why);
        return EntryOutcome::NotBegun;
    }
    std::string failure;
    for (std::uint64_t done = 0; done < length && failure.empty();) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, out.buffer.size()));
        if (!read_source(source, e.data_offset + done, out.buffer.data(), n)) {
            failure = shown_path(in.path) + ": cannot read at offset " + number_text(e.data_offset + done);
        } else if (PlainError err = write_plain(f.file, out.buffer.data(), n)) {
            failure = output_path(out, name) + ": cannot write: " + std::string(plain_error_text(err));
        }
        done += n;
    }
    if (!failure.empty()) {
        abandon_replacement(out.dir, f);
    } else if (PlainError err = finish_replacement(out.dir, f)) {
        failure = output_path(out, name) + (err == PlainExists ? ": " : ": cannot write: ") +
                  std::string(plain_error_text(err));
    }
    if (failure.empty()) {
        out.written.push_back(file_name);
        return EntryOutcome::Written;
    }
    message(failure);
    return EntryOutcome::Failed;
}

int run_extract(const Options& o)
{
    Input in;
    if (!open_input(in, o.operands[0])) return ExitTrouble;
    Output out{o.operands.size() > 1 ? o.operands[1] : ".", {}, {}, {}};
    if (PlainError e = open_plain_directory(out.dir, out.dir_path)) {
        message(shown_path(out.dir_path) + ": cannot open directory: " + std::string(plain_error_text(e)));
        close_plain(in.file);
        return ExitTrouble;
    }
    out.buffer.resize(CopyChunk);

    DestinationWalk walk;
    begin_walk(walk, file_source(in.file));
    int status = ExitSound;
    for (;;) {
        WalkStep step = next_step(walk);
        if (step.kind != StepKind::Entry) {
            status = std::max(status, report_end(in, walk, step));
            break;
        }
        EntryOutcome outcome = extract_entry(o, in, out, step.entry);
        status = std::max(status, exit_status(outcome));
        if (outcome == EntryOutcome::Failed) break;
    }
    close_plain_directory(out.dir);
    close_plain(in.file);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    plain_start();
    Options o;
    int status = ExitTrouble;
    if (parse_command_line(argc, argv, o)) {
        switch (o.command) {
        case Command::Help:
            write_standard_output(HelpText);
            status = ExitSound;
            break;
        case Command::Version:
            write_standard_output("q57 (dirozevi) " Q57_VERSION "\n");
            status = ExitSound;
            break;
        case Command::List: status = run_list(o); break;
        case Command::Verify: status = run_verify(o); break;
        case Command::Extract: status = run_extract(o); break;
        }
    }
    if (PlainError e = flush_standard_output()) {
        message("cannot write standard output: " + std::string(plain_error_text(e)));
        status = ExitTrouble;
    }
    return status;
}
