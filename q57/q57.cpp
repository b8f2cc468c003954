// q57: lists, verifies and extracts a destination that dirozevi wrote.
//
// The reader (destination_reader.h) walks and checks the layout; q57 turns its steps into
// rows, verdicts and extracted files, and takes from layout/ only the record's fields and
// how a stamp is packed (report.h, extract.cpp). This file reads the command line, lists
// and verifies; extract.cpp extracts, and report.cpp holds the texts that all of them write.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "destination_reader.h"
#include "extract.h"
#include "plain_file.h"
#include "q57.h"
#include "q57_help_text.h"  // HelpText, made by the build from q57/help.txt
#include "report.h"

#ifndef Q57_VERSION
#define Q57_VERSION "unknown"
#endif

namespace {

// ---- the command line --------------------------------------------------------------------

int run_list(const Options& o);
int run_verify(const Options& o);

// The options a command takes, as bits of CommandRow::options.
enum : unsigned { TakesJson = 1, TakesForce = 2, TakesStripPad = 4 };

// q57's commands: a new command is a row here and the routine that runs it.
struct CommandRow {
    std::string_view name;
    int (*run)(const Options& o);
    std::size_t most_operands;  // FILE, and for extract DIR
    unsigned options;           // Takes... bits
};
constexpr CommandRow Commands[] = {
    {"list", run_list, 1, TakesJson},
    {"verify", run_verify, 1, 0},
    {"extract", run_extract, 2, TakesForce | TakesStripPad},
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
    const CommandRow* row = nullptr;
    for (const CommandRow& c : Commands)
        if (first == c.name) row = &c;
    if (row == nullptr) return usage_error("unknown command '" + shown_path(first) + "'");
    o.command = Command::Run;
    o.run = row->run;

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
        } else if (a == "--json" && (row->options & TakesJson)) {
            o.json = true;
        } else if (a == "--force" && (row->options & TakesForce)) {
            o.force = true;
        } else if (a == "--strip-pad" && (row->options & TakesStripPad)) {
            o.strip_pad = true;
        } else {
            return usage_error("unknown option '" + shown_path(a) + "' for " + std::string(first));
        }
    }
    if (o.operands.empty()) return usage_error(std::string(first) + " needs a FILE");
    if (o.operands.size() > row->most_operands) return usage_error("too many operands for " + std::string(first));
    return true;
}

// ---- list --------------------------------------------------------------------------------

// A column's stamp as text, kept from the row before: the entries of one job share their
// conversion stamp, and often their sources' stamps.
struct StampText {
    PackedDate date = 0;
    PackedTime time = 0;
    bool made = false;
    char text[16];
};

char* put_kept_stamp(char* out, StampText& kept, PackedDate date, PackedTime time)
{
    if (!kept.made || kept.date != date || kept.time != time) {
        kept = StampText{date, time, true, {}};
        put_stamp(kept.text, date, time);
    }
    std::memcpy(out, kept.text, sizeof kept.text);
    return out + sizeof kept.text;
}

StampText SourceStamp, ConversionStamp;

// One row of the table, built in place: at most 48 bytes of name, 80 of the rest.
void list_row(const DestinationEntry& e)
{
    const DescriptorSegment& d = e.descriptor;
    // Blanks first: the numbers' fields always hold them (at most 5, 5 and 9 digits), so
    // each is put at its field's end.
    // Straight into standard output's block when it has room for the longest row.
    constexpr std::size_t Longest = 4 * layout::NameLength + 80;
    char own[Longest];
    char* room = standard_output_room(Longest);
    char* row = room != nullptr ? room : own;
    std::memset(row, ' ', Longest);
    char* out = std::max(put_shown_name(row, trimmed_name(d)), row + 12) + 1;
    put_digits_before(out += 6, d.page_count);
    put_digits_before(out += 6, d.last_page_length);
    put_digits_before(out += 10, e.data_length);
    *out++ = ' ';
    *out++ = ' ';
    out = put_kept_stamp(out, SourceStamp, d.source_date, d.source_time);
    *out++ = ' ';
    *out++ = ' ';
    out = put_kept_stamp(out, ConversionStamp, d.conversion_date, d.conversion_time);
    *out++ = ' ';
    *out++ = ' ';
    out = put_version(out, d.version);
    *out++ = '\n';
    auto length = static_cast<std::size_t>(out - row);
    if (room != nullptr) commit_standard_output(length);
    else write_standard_output(std::string_view(own, length));
}

// name_date and name_time as texts, or null for no valid stamp; the packed words as numbers.
void append_json_stamp(std::string& row, std::string_view name, PackedDate date, PackedTime time)
{
    bool valid = stamp_valid(date, time);
    // Built by appends: GCC 12 at -O3 takes "\"" + text for an overlapping copy.
    auto field = [&](std::string_view suffix, const std::string& value, bool quoted) {
        row.append(",\"").append(name).append(suffix).append("\":");
        if (quoted) row.append("\"").append(value).append("\"");
        else row.append(value);
    };
    field("_date", valid ? date_text(date) : "null", valid);
    field("_time", valid ? time_text(time) : "null", valid);
    field("_date_word", number_text(date), false);
    field("_time_word", number_text(time), false);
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
        s += "\"unsound\",\"problem\":{\"offset\":" + number_text(step.offset) +
             ",\"rule\":" + json_string(rule_identifier(step.rule));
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
    FileWindow window;
    DestinationWalk walk;
    begin_walk(walk, file_source(window, in.file));
    if (o.json) write_standard_output("{\"entries\":[");
    else write_standard_output("NAME          PAGES  LAST    LENGTH  SOURCE            CONVERTED         VERSION\n");
    WalkStep step;  // each step made over the last; the one that ends the walk is kept
    for (;;) {
        step_walk(walk, step);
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
    FileWindow window;
    DestinationWalk walk;
    begin_walk(walk, file_source(window, in.file));
    WalkStep step;  // as in list
    do step_walk(walk, step);
    while (step.kind == StepKind::Entry);
    close_plain(in.file);
    if (step.kind == StepKind::End)
        write_standard_output(shown_path(in.path) + ": sound: " + count_words(walk.complete_entries) +
                              " and the end block\n");
    return report_end(in, walk, step);
}

}  // namespace

int q57_main(int argc, char** argv)
{
    plain_start(argc, argv);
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
        case Command::Run: status = o.run(o); break;
        }
    }
    if (PlainError e = flush_standard_output()) {
        message("cannot write standard output: " + std::string(plain_error_text(e)));
        status = ExitTrouble;
    }
    return status;
}
