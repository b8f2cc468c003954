// The dependency file of DIROZEVI_DEPFILE: the names a job read, and their writing once
// the job is complete.
#include "dependency_file.h"

#include <unordered_set>
#include <vector>

#include "environment.h"
#include "host/host_seam.h"
#include "process.h"

namespace {

bool Wanted = false;
std::string_view DepfilePath;
std::string_view NamedTarget;
FileIdentity DepfileAtStart;  // what stood under the name when the job began
bool DepfileIsInput = false;

std::string LastOpened;
FileIdentity LastIdentity;
std::string Target;
// Each host path once, in the order first read; the set's nodes keep their place.
std::unordered_set<std::string> Seen;
std::vector<const std::string*> Read;

// Characters that one tool or the other takes for syntax of its own, with no escape that
// both read: make's command separator, order-only bar, assignment, wildcards and shell
// words; ninja's lexer ends a name at the quotes, angles, caret, backquote and ampersand.
constexpr std::string_view Unholdable = ";|=\"'<>^`&*?";

// The directory part of path (empty for the working directory) and its last component.
void split_host_path(std::string_view path, std::string& directory, std::string& base)
{
    std::size_t cut = path.size();
    while (cut > 0 && !host_is_separator(path[cut - 1])) --cut;
    directory.assign(path.substr(0, cut));
    base.assign(path.substr(cut));
}

// Writes text whole and closes the file: 101 for a full disk, else the failure's code.
IoResultCode write_and_close(HostHandle h, const std::string& text)
{
    std::size_t done = 0;
    HostError e = host_write_all(h, text.data(), text.size(), done);
    HostError closed = host_close(h);
    if (e != 0) return host_disk_full(e) ? 101 : code_from_host_error(e, HostOp::Write);
    if (done < text.size()) return 101;
    return closed != 0 ? code_from_host_error(closed, HostOp::Close) : 0;
}

// A device (/dev/null, /dev/full) is written in place: it is no file to replace.
IoResultCode write_device(const std::string& text)
{
    HostHandle h = NoHandle;
    if (HostError e = host_open(std::string(DepfilePath).c_str(), HostOpen::ReadWrite, h))
        return code_from_host_error(e, HostOp::Open);
    return write_and_close(h, text);
}

// Written whole under a temporary name in the same directory, then renamed over the name:
// a build reads either the old file or the whole new one. Requests to end the process wait
// meanwhile, so that no temporary file is left behind.
IoResultCode write_replacing(const std::string& text)
{
    std::string directory, base;
    split_host_path(DepfilePath, directory, base);
    if (base.empty()) return code_from_host_error(host_error_is_directory(), HostOp::Open);
    // Built by appends: GCC 12 at -O3 takes "a" + std::to_string(n) for an overlapping copy.
    std::string temp = ".dirozevi-";
    temp += std::to_string(host_process_id());
    temp += ".d.tmp";
    HostHandle dir = NoHandle;
    if (HostError e = host_open(directory.empty() ? "." : directory.c_str(), HostOpen::Directory, dir))
        return host_error_missing(e) ? 3 : code_from_host_error(e, HostOp::Open);
    host_hold_termination();
    HostHandle f = NoHandle;
    HostError e = host_open(temp.c_str(), HostOpen::CreateNew, f, dir);
    if (host_error_exists(e) && host_remove_in(dir, temp.c_str()) == 0)  // left by a process of the same number
        e = host_open(temp.c_str(), HostOpen::CreateNew, f, dir);
    IoResultCode code = e != 0 ? code_from_host_error(e, HostOp::Open) : 0;
    if (code == 0) {
        code = write_and_close(f, text);
        if (code == 0)
            if (HostError r = host_rename_in(dir, temp.c_str(), base.c_str()))
                code = code_from_host_error(r, HostOp::Other);
        if (code != 0) host_remove_in(dir, temp.c_str());
    }
    host_release_termination();
    host_close(dir);
    return code;
}

// The rule, or false with the name that cannot be held.
bool compose(std::string& text, std::string& unfit)
{
    const std::string& target = NamedTarget.empty() ? Target : std::string(NamedTarget);
    if (!escape_dependency_name(target, true, text)) return unfit = target, false;
    text += ':';
    for (const std::string* name : Read) {
        text += " \\\n ";
        if (!escape_dependency_name(*name, false, text)) return unfit = *name, false;
    }
    text += '\n';
    // An empty rule for each, so that a file a later job no longer reads may be deleted.
    for (const std::string* name : Read) {
        text += '\n';
        escape_dependency_name(*name, true, text);
        text += ":\n";
    }
    return true;
}

}  // namespace

void start_dependency_file()
{
    DepfilePath = environment_value("DIROZEVI_DEPFILE");
    Wanted = !DepfilePath.empty();
    if (!Wanted) return;
    NamedTarget = environment_value("DIROZEVI_DEPFILE_TARGET");
    HostStatus st;
    if (host_path_status(std::string(DepfilePath).c_str(), true, st) == 0) DepfileAtStart = st.identity;
}

bool dependency_file_wanted() { return Wanted; }

void note_opened(const std::string& host_path, const FileIdentity& identity)
{
    if (!Wanted) return;
    LastOpened = host_path;
    LastIdentity = identity;
}

void note_destination(const std::string& host_path)
{
    if (Wanted) Target = host_path;
}

void list_opened_file()
{
    if (!Wanted) return;
    if (same_file(LastIdentity, DepfileAtStart)) DepfileIsInput = true;
    auto [at, added] = Seen.insert(LastOpened);
    if (added) Read.push_back(&*at);
}

DependencyOutcome write_dependency_file(const FileIdentity& destination)
{
    DependencyOutcome out;
    if (!Wanted) return out;
    out.name = DepfilePath;
    check_break();
    HostStatus st;
    const bool exists = host_path_status(out.name.c_str(), true, st) == 0;
    if (DepfileIsInput) {
        out.refusal = DependencyRefusal::InputFile;
        return out;
    }
    if (exists && same_file(st.identity, destination)) {
        out.refusal = DependencyRefusal::Destination;
        return out;
    }
    std::string text;
    if (!compose(text, out.name)) {
        out.refusal = DependencyRefusal::UnfitName;
        return out;
    }
    // Only a regular file is replaced; a device is written, and anything else refused.
    if (exists && st.kind == HostKind::Device) out.code = write_device(text);
    else if (exists && st.kind != HostKind::Regular) out.code = 5;
    else out.code = write_replacing(text);
    if (out.code != 0) out.refusal = DependencyRefusal::HostFailure;
    return out;
}

bool escape_dependency_name(std::string_view name, bool target, std::string& out)
{
    if (name.empty() || name.front() == '~' || name.back() == '\\') return false;
    // make reads "archive(member)" as a member of an archive: a "(" after the first character.
    if (const std::size_t open = name.find('('); name.back() == ')' && open != std::string_view::npos && open > 0)
        return false;
    std::size_t backslashes = 0;  // in a row just before the character
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || code == 127 || Unholdable.find(c) != std::string_view::npos) return false;
        const bool special = c == '#' || c == '$' || c == ':' || c == '%';
        if (special && backslashes > 0) return false;
        if (c == ' ') out.append(backslashes + 1, '\\');  // the backslashes before it doubled
        else if (c == '#' || (c == '%' && target)) out += '\\';
        else if (c == '$') out += '$';
        else if (c == ':' && !(i == 1 && host_path_is_absolute(name))) out += '\\';  // a drive's colon stays
        out += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    return true;
}
