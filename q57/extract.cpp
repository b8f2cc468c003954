// q57 extract: each entry's data into a new file that takes the entry's name only when it
// is complete, so that a failure leaves what stood under that name as it was.
#include "extract.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "report.h"

namespace {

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
    std::unordered_set<std::string> written;  // names this run has written, to replace none of them
    PlainBatch batch;                         // replacing files waiting for their sync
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
    case EntryOutcome::NotBegun:
    case EntryOutcome::Failed: break;
    }
    return ExitTrouble;
}

EntryOutcome refuse_entry(const Input& in, const DestinationEntry& e, std::string_view why)
{
    message(shown_path(in.path) + ": " + entry_words(e, true) + ": refused: " + std::string(why));
    return EntryOutcome::Refused;
}

// The file takes the entry's source stamp, as archivers do; a stamp that is no date is left.
PlainError stamp_file(PlainReplacement& f, const DescriptorSegment& d)
{
    if (!stamp_valid(d.source_date, d.source_time)) return 0;
    DateTimeFields local;
    unpack_date_time(d.source_date, d.source_time, local);
    return stamp_plain_file(f.file, local);
}

// The entry's data, straight from the source's window into the file; the final zero byte
// is left out with --strip-pad. An empty text, or what failed.
std::string copy_data(const Options& o, const Input& in, const ByteSource& source, const Output& out,
                      const DestinationEntry& e, PlainReplacement& f)
{
    const std::string_view name = trimmed_name(e.descriptor);
    for (std::uint64_t done = 0; done < e.data_length;) {
        std::size_t got = 0;
        const unsigned char* bytes = view_some(source, e.data_offset + done, e.data_length - done, got);
        if (bytes == nullptr)
            return shown_path(in.path) + ": cannot read at offset " + number_text(e.data_offset + done);
        done += got;
        std::size_t n = got;
        if (done == e.data_length && o.strip_pad && bytes[got - 1] == 0) --n;
        if (PlainError err = write_plain(f, bytes, n))
            return output_path(out, name) + ": cannot write: " + std::string(plain_error_text(err));
    }
    if (PlainError err = stamp_file(f, e.descriptor))
        return output_path(out, name) + ": cannot set the modification time: " + std::string(plain_error_text(err));
    return {};
}

// The files of the batch take their names after one sync; false after telling what failed.
bool flush(Output& out)
{
    std::string failed;
    PlainError e = flush_batch(out.dir, out.batch, failed);
    if (e == 0) return true;
    if (failed.empty())
        message(shown_path(out.dir_path) + ": cannot write to the disk: " + std::string(plain_error_text(e)));
    else message(output_path(out, failed) + ": cannot write: " + std::string(plain_error_text(e)));
    return false;
}

// Copies one entry's data into a new file that takes the entry's name only when complete,
// so a failure leaves what stood under that name as it was.
EntryOutcome extract_entry(const Options& o, const Input& in, const ByteSource& source, Output& out,
                           const DestinationEntry& e)
{
    std::string_view name = trimmed_name(e.descriptor);
    if (std::string_view why = name_refusal(name); !why.empty()) return refuse_entry(in, e, why);
    std::string file_name(name);  // holds no NUL: name_refusal saw to that
    if (out.written.count(file_name) != 0) return refuse_entry(in, e, "an earlier entry has the same name");

    PlainReplacement f;
    if (PlainError err = begin_replacement(out.dir, file_name.c_str(), o.force, in.file, f)) {
        if (err == PlainIsInput) return refuse_entry(in, e, "the name is the file being extracted");
        std::string why(plain_error_text(err));
        if (err == PlainExists) why += "; --force replaces it";
        message(output_path(out, name) + ": " + why);
        return EntryOutcome::NotBegun;
    }
    std::string failure = copy_data(o, in, source, out, e, f);
    if (!failure.empty()) {
        abandon_replacement(out.dir, f);
    } else if (PlainError err = finish_replacement(out.dir, f, out.batch)) {
        bool plain = err == PlainExists || err == PlainNoTemporaryName;
        if (!f.stray.empty()) {
            out.written.insert(file_name);
            failure = output_path(out, name) + ": cannot remove the temporary name " + output_path(out, f.stray) +
                      ": " + std::string(plain_error_text(err));
        } else {
            failure = output_path(out, name) + (plain ? ": " : ": cannot write: ") + std::string(plain_error_text(err));
        }
    }
    if (failure.empty()) {
        out.written.insert(std::move(file_name));
        return batch_full(out.batch) && !flush(out) ? EntryOutcome::Failed : EntryOutcome::Written;
    }
    message(failure);
    return EntryOutcome::Failed;
}

// DIR, made when nothing stands under its name (one level, as mkdir makes it); false after
// telling why it cannot be used.
bool open_output(Output& out)
{
    PlainError e = open_plain_directory(out.dir, out.dir_path);
    if (e != 0) {
        PlainError made = make_plain_directory(out.dir_path);
        if (made == 0) {
            // What was just made is opened only as made: never a link put in its place.
            e = open_plain_directory(out.dir, out.dir_path, true);
        } else if (made != PlainExists) {
            message(shown_path(out.dir_path) + ": cannot make directory: " + std::string(plain_error_text(made)));
            return false;
        }
    }
    if (e != 0) message(shown_path(out.dir_path) + ": cannot open directory: " + std::string(plain_error_text(e)));
    return e == 0;
}

}  // namespace

int run_extract(const Options& o)
{
    Input in;
    if (!open_input(in, o.operands[0])) return ExitTrouble;
    Output out{o.operands.size() > 1 ? o.operands[1] : ".", {}, {}, {}};
    if (!open_output(out)) {
        close_plain(in.file);
        return ExitTrouble;
    }

    FileWindow window;
    const ByteSource source = file_source(window, in.file);
    DestinationWalk walk;
    begin_walk(walk, source);
    int status = ExitSound;
    WalkStep step;  // each step made over the last
    for (;;) {
        step_walk(walk, step);
        if (step.kind != StepKind::Entry) {
            status = std::max(status, report_end(in, walk, step));
            break;
        }
        EntryOutcome outcome = extract_entry(o, in, source, out, step.entry);
        status = std::max(status, exit_status(outcome));
        if (outcome == EntryOutcome::Failed) break;
    }
    // Complete files of the batch take their names even after a later entry failed.
    if (!flush(out)) status = ExitTrouble;
    // New files were not written to the disk one by one: all of them at once, here, with
    // the names the batch's files took.
    if (!out.written.empty()) {
        if (PlainError e = sync_plain_directory(out.dir)) {
            message(shown_path(out.dir_path) + ": cannot write to the disk: " + std::string(plain_error_text(e)));
            status = ExitTrouble;
        }
    }
    close_plain_directory(out.dir);
    close_plain(in.file);
    return status;
}
