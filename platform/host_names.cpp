// Old-system names on the host tree: drive prefix dropped, "\" as "/", case-blind lookup.
#include "host_names.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "bounded_string.h"
#include "drive_map.h"
#include "host_seam.h"
#include "native_names.h"

namespace {

// Each directory is read once and every later lookup in it, exact spelling first, is
// answered from its index: folded name -> the entry that matches it without case, the first
// in byte order when several do; the other names of such a group are kept for lookups of
// their own spelling. Each name keeps the kind the read told (Unknown when it did not).
// Keyed by the directory's host path ("" is the working directory); its
// identity lets a file the program creates join every index of that directory. A directory
// that may not be listed has no index: its names are asked of the host one by one.
enum class Listing : std::uint8_t { NotRead, Listed, NotListable };
struct ListedName {
    std::string name;
    HostKind kind;
};
struct DirectoryRecord {
    Listing listing = Listing::NotRead;  // NotRead: known to be a directory, not read yet
    FileIdentity identity;
    std::unordered_map<std::string, ListedName> first;
    std::unordered_map<std::string, HostKind> others;
};
std::unordered_map<std::string, DirectoryRecord> Directories;

void add_entry(DirectoryRecord& record, const std::string& name, HostKind kind)
{
    auto [it, added] = record.first.try_emplace(lower_ascii(name), ListedName{name, kind});
    ListedName& first = it->second;
    if (added || first.name == name || record.others.contains(name)) return;
    if (name < first.name) {
        record.others.emplace(std::move(first.name), first.kind);
        first = ListedName{name, kind};
    } else {
        record.others.emplace(name, kind);
    }
}

// Reads the whole directory into record. An interrupted call is retried; a read that fails
// part of the way is dropped, never kept as if complete. 0 (a directory that may not be
// listed is marked so), or the code of the failure.
void forget_entries(void* context)
{
    auto& record = *static_cast<DirectoryRecord*>(context);
    record.first.clear();
    record.others.clear();
}

void listed_entry(void* context, std::string_view name, HostKind kind)
{
    add_entry(*static_cast<DirectoryRecord*>(context), std::string(name), kind);
}

IoResultCode read_directory(const std::string& dir, DirectoryRecord& record)
{
    bool opened = false;
    HostError e =
        host_list_directory(dir, HostListingSink{listed_entry, forget_entries, &record}, record.identity, opened);
    if (e == 0) {
        record.listing = Listing::Listed;
        return 0;
    }
    forget_entries(&record);
    if (opened) return code_from_host_error(e, HostOp::Read);
    if (!host_error_denied(e)) return code_from_host_error(e, HostOp::Open);
    record.listing = Listing::NotListable;
    return 0;
}

// The record of dir, read now when it has not been; a failure is not remembered, so a later
// lookup tries again.
IoResultCode directory_record(const std::string& dir, DirectoryRecord*& record)
{
    record = &Directories[dir];
    if (record->listing != Listing::NotRead) return 0;
    return read_directory(dir, *record);
}

struct MappedName {
    std::string root;  // the parts lie under it: "" (working directory), "/" or a drive's directory
    bool mapped = false;  // root is a drive's directory, used as given and not yet known to exist
    bool directory = false;  // ends in a separator: names a directory, never a file
    std::vector<std::string_view> parts;  // components, empty ones dropped
};

// A mapped drive's root has no parent: a ".." there stays at the root. depth is how many
// directories below the root the parts start.
void keep_below_drive_root(std::vector<std::string_view>& parts, std::size_t depth)
{
    std::size_t kept = 0;
    for (std::string_view part : parts) {
        if (part == "..") {
            if (depth == 0) continue;
            --depth;
        } else if (part != ".") {
            ++depth;
        }
        parts[kept++] = part;
    }
    parts.resize(kept);
}

// Drive prefix dropped or mapped, "\" and "/" both separate, trailing dots of the last
// part dropped.
MappedName map_name(std::string_view name, std::string& storage)
{
    MappedName m;
    std::size_t depth = 0;
    // The drive prefix: the one place that decides what a leading "d:" stands for.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
        m.mapped = drive_base(name[0], name.substr(2), m.root, depth);
        name.remove_prefix(2);
    }
    storage.assign(name);
    for (char& c : storage)
        if (c == '\\') c = '/';
    std::string_view s(storage);
    if (!m.mapped && !s.empty() && s[0] == '/') m.root.assign(1, '/');
    std::size_t at = 0;
    while (at <= s.size()) {
        std::size_t end = s.find('/', at);
        if (end == std::string_view::npos) end = s.size();
        if (end > at) m.parts.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    if (m.mapped) keep_below_drive_root(m.parts, depth);
    m.directory = !m.parts.empty() && s.back() == '/';
    if (!m.parts.empty()) {
        std::string_view& last = m.parts.back();
        if (last != "." && last != "..") {
            std::size_t keep = last.find_last_not_of('.');
            if (keep != std::string_view::npos) last = last.substr(0, keep + 1);
        }
    }
    return m;
}

std::string join(std::string_view dir, std::string_view part)
{
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
    return out;
}

// A name in directory form keeps its final "/": the host then opens only a directory.
void keep_directory_form(const MappedName& m, std::string& host_path)
{
    if (m.directory) host_path += '/';
}

// Finds part in dir: exactly, else without case. 0 with its host path in found and its kind
// as listed (Unknown when not), 2 when dir holds no such entry, else the code of the
// failure.
IoResultCode find_entry(const std::string& dir, std::string_view part, std::string& found, HostKind& kind)
{
    found = join(dir, part);
    kind = HostKind::Unknown;
    if (part == "." || part == "..") return 0;  // every directory has them
    DirectoryRecord* record = nullptr;
    if (IoResultCode code = directory_record(dir, record)) return code;
    if (record->listing == Listing::NotListable) {
        HostStatus st;
        HostError e = host_path_status(found.c_str(), false, st);
        if (e == 0) return 0;
        return host_error_missing(e) ? 2 : code_from_host_error(e, HostOp::Open);
    }
    const std::string name(part);
    auto it = record->first.find(lower_ascii(name));
    if (it == record->first.end()) return 2;
    kind = it->second.kind;
    if (it->second.name == name) return 0;
    if (auto exact = record->others.find(name); exact != record->others.end()) {
        kind = exact->second;
        return 0;
    }
    found = join(dir, it->second.name);
    return 0;
}

// 0 for a directory, 3 for anything else; a query that fails gives the host's code. A path
// once seen to be a directory is not asked again: every record is of a directory.
IoResultCode directory_code(const std::string& path)
{
    if (Directories.contains(path)) return 0;
    HostStatus st;
    if (HostError e = host_path_status(path.c_str(), true, st))
        return host_error_missing(e) ? 3 : code_from_host_error(e, HostOp::Open);
    if (st.kind != HostKind::Directory) return 3;
    Directories.try_emplace(path);
    return 0;
}

// Resolves every part but the last; the result is the directory's host path.
IoResultCode resolve_directory(const MappedName& m, std::string& dir)
{
    dir = m.root;
    if (m.mapped && !dir.empty())
        if (IoResultCode code = directory_code(dir)) return code;
    for (std::size_t i = 0; i + 1 < m.parts.size(); ++i) {
        std::string next;
        HostKind kind;
        if (IoResultCode code = find_entry(dir, m.parts[i], next, kind)) return code == 2 ? 3 : code;
        if (IoResultCode code = directory_code(next)) return code;
        dir = std::move(next);
    }
    return 0;
}

}  // namespace

IoResultCode resolve_existing(std::string_view name, std::string& host_path, bool* listed_regular)
{
    if (listed_regular != nullptr) *listed_regular = false;
    if (host_names_as_given()) return native_host_path(name, host_path);
    std::string storage;
    MappedName m = map_name(name, storage);
    if (m.parts.empty()) {
        if (IoResultCode code = resolve_directory(m, host_path)) return code;
        return host_path.empty() ? 2 : 0;
    }
    std::string dir;
    HostKind kind;
    if (IoResultCode code = resolve_directory(m, dir)) return code;
    if (IoResultCode code = find_entry(dir, m.parts.back(), host_path, kind)) return code;
    keep_directory_form(m, host_path);
    if (listed_regular != nullptr) *listed_regular = kind == HostKind::Regular && !m.directory;
    return 0;
}

IoResultCode resolve_for_create(std::string_view name, std::string& host_path)
{
    if (host_names_as_given()) return native_host_path(name, host_path);
    std::string storage;
    MappedName m = map_name(name, storage);
    if (m.parts.empty()) {
        if (IoResultCode code = resolve_directory(m, host_path)) return code;
        return host_path.empty() ? 2 : 5;
    }
    std::string dir;
    if (IoResultCode code = resolve_directory(m, dir)) return code;
    HostKind kind;
    IoResultCode code = find_entry(dir, m.parts.back(), host_path, kind);
    if (code == 2) host_path = join(dir, m.parts.back());
    else if (code != 0) return code;
    keep_directory_form(m, host_path);
    return 0;
}

void note_created(const std::string& host_path)
{
    if (host_names_as_given()) return;  // no index is kept
    std::size_t slash = host_path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : host_path.substr(0, slash == 0 ? 1 : slash);
    FileIdentity id;
    if (auto it = Directories.find(dir);
        it != Directories.end() && it->second.listing == Listing::Listed && it->second.identity.known) {
        id = it->second.identity;
    } else {
        HostStatus st;
        if (host_path_status(dir.empty() ? "." : dir.c_str(), true, st) != 0) return;
        id = st.identity;
    }
    std::string name = host_path.substr(slash == std::string::npos ? 0 : slash + 1);
    for (auto& [key, record] : Directories)
        if (record.listing == Listing::Listed && same_file(record.identity, id))
            add_entry(record, name, HostKind::Regular);
}
