// q57 extract: each entry's data into a new file that takes the entry's name only when it
// is complete, so that a failure leaves what stood under that name as it was.
#include "extract.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"

namespace {

constexpr std::size_t CopyChunk = 64 * 1024;  // bytes moved per read and write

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
    return plain_name_refusal(name);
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

}  // namespace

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
