// Old-system names on the host tree: drive prefix dropped, "\" as "/", case-blind lookup.
#include "host_names.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "bounded_string.h"
#include "drive_map.h"
#include "host/host_seam.h"
#include "native_names.h"

namespace {

// Each directory is read once and every later lookup in it, exact spelling first, is
// answered from its index. Keyed by the directory's host path ("" is the working
// directory); its identity lets a file the program creates join every index of that
// directory. A directory that may not be listed has no index: its names are asked of the
// host one by one.
//
// The index holds every name in one block, each as its kind (Unknown when the read did
// not tell), its length and its bytes, and an open-addressing
// table of their offsets keyed by the name with ASCII letters folded. Each name's key is
// computed once, when it enters the table; the table is made two thirds full, with room
// for the files the program makes, and made anew when it is three quarters full, so a
// lookup ends within a few slots whatever the directory's size. Names that fold alike all
// stand in the table: a lookup takes the exact spelling, else the first of them in byte
// order.
enum class Listing : std::uint8_t { NotRead, Listed, NotListable };
struct DirectoryRecord {
    Listing listing = Listing::NotRead;  // NotRead: known to be a directory, not read yet
    FileIdentity identity;
    std::uint32_t number = 0;          // its place in Numbered, from 1; 0 until it is read
    std::string block;                 // per name: kind, length, bytes
    std::vector<std::uint32_t> slots;  // offset in block + 1; 0 is a free slot
    std::vector<std::uint8_t> tags;    // per slot, bits of its name's key: most names that do
                                       // not match are passed over without reading them
    std::uint32_t count = 0;           // names in the table
    bool overflow = false;             // the read found more names than the block holds
};
std::unordered_map<std::string, DirectoryRecord> Directories;
// The records that were read, by number, with their host paths: what a FoundName names.
std::vector<std::pair<const std::string*, DirectoryRecord*>> Numbered;
std::uint32_t LatestListed = 0;  // the number of the index that answered the latest lookup

void fetch_early(const void* at)
{
#if defined(__GNUC__)
    __builtin_prefetch(at);
#else
    (void)at;
#endif
}

// The largest block whose offsets the table can hold; a directory with more names is asked
// of the host name by name.
constexpr std::size_t BlockLimit = std::uint32_t{0xFFFFFFFF} - 512;

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The key of a name, or of a name that continues one whose key is from.
std::uint32_t folded_key(std::string_view name, std::uint32_t from = 2166136261u)
{
    std::uint32_t h = from;
    for (char c : name) h = (h ^ static_cast<unsigned char>(fold(c))) * 16777619u;
    return h;
}

bool same_folded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::string_view name_at(const DirectoryRecord& record, std::uint32_t at)
{
    return {record.block.data() + at + 2, static_cast<unsigned char>(record.block[at + 1])};
}
HostKind kind_at(const DirectoryRecord& record, std::uint32_t at)
{
    return static_cast<HostKind>(static_cast<unsigned char>(record.block[at]));
}

// The home slot of a key: the table's size need not be a power of two.
std::size_t home_slot(std::uint32_t key, std::size_t size)
{
    return static_cast<std::size_t>((std::uint64_t{key * 2654435761u} * size) >> 32);
}

// A slot's tag: 7 bits of its name's key, and Shared when another name of the table folds
// as it does (only then must a lookup look further than the first name that folds alike).
constexpr std::uint8_t TagBits = 0x7F;
constexpr std::uint8_t Shared = 0x80;
std::uint8_t tag_of(std::uint32_t key) { return static_cast<std::uint8_t>(key >> 25); }

// Names that fold alike have one home slot, and nothing leaves the table: the walk from
// there to a free slot passes every name entered before that folds as this one does.
void enter_slot(DirectoryRecord& record, std::uint32_t at)
{
    std::size_t size = record.slots.size();
    std::string_view name = name_at(record, at);
    std::uint32_t key = folded_key(name);
    std::uint8_t tag = tag_of(key);
    std::size_t i = home_slot(key, size);
    for (; record.slots[i] != 0; i = i + 1 == size ? 0 : i + 1) {
        if ((record.tags[i] & TagBits) != tag || !same_folded(name_at(record, record.slots[i] - 1), name)) continue;
        record.tags[i] |= Shared;
        tag |= Shared;
    }
    record.slots[i] = at + 1;
    record.tags[i] = tag;
}

// The table made anew with room for spare times the names it holds, every name entered
// again.
void build_table(DirectoryRecord& record, double spare)
{
    record.slots.assign(static_cast<std::size_t>(record.count * spare) + 64, 0);
    record.tags.assign(record.slots.size(), 0);
    for (std::size_t at = 0; at < record.block.size(); at += 2 + static_cast<unsigned char>(record.block[at + 1]))
        enter_slot(record, static_cast<std::uint32_t>(at));
}

// Appends a name to the block; false when the block cannot hold it.
bool append_name(DirectoryRecord& record, std::string_view name, HostKind kind)
{
    if (name.size() > 255 || record.block.size() > BlockLimit) return false;
    record.block += static_cast<char>(static_cast<unsigned char>(kind));
    record.block += static_cast<char>(name.size());
    record.block += name;
    ++record.count;
    return true;
}

// The offset of the name that part finds: its exact spelling, else the first in byte order
// of the names that fold as it does; false when none does.
bool find_name(const DirectoryRecord& record, std::string_view part, std::uint32_t& found)
{
    std::size_t size = record.slots.size();
    if (size == 0) return false;
    bool any = false;
    std::uint32_t key = folded_key(part);
    std::uint8_t tag = tag_of(key);
    for (std::size_t i = home_slot(key, size); record.slots[i] != 0; i = i + 1 == size ? 0 : i + 1) {
        if ((record.tags[i] & TagBits) != tag) continue;
        std::uint32_t at = record.slots[i] - 1;
        std::string_view name = name_at(record, at);
        if (!same_folded(name, part)) continue;
        if ((record.tags[i] & Shared) == 0 || name == part) {
            found = at;
            return true;
        }
        if (!any || name < name_at(record, found)) found = at;
        any = true;
    }
    return any;
}

// A file the program made: listed from now on, unless it is listed already.
void add_created(DirectoryRecord& record, std::string_view name)
{
    std::uint32_t at;
    if (find_name(record, name, at) && name_at(record, at) == name) return;
    if (!append_name(record, name, HostKind::Regular)) return;
    if (std::size_t{record.count} * 4 > record.slots.size() * 3) build_table(record, 2);
    else enter_slot(record, static_cast<std::uint32_t>(record.block.size() - 2 - name.size()));
}

void clear_names(DirectoryRecord& record)
{
    record.block = std::string();
    record.slots = std::vector<std::uint32_t>();
    record.tags = std::vector<std::uint8_t>();
    record.count = 0;
    record.overflow = false;
}

void forget_entries(void* context) { clear_names(*static_cast<DirectoryRecord*>(context)); }

void listed_entry(void* context, std::string_view name, HostKind kind)
{
    auto& record = *static_cast<DirectoryRecord*>(context);
    if (!record.overflow && !append_name(record, name, kind)) record.overflow = true;
}

// Reads the whole directory into record. An interrupted call is retried; a read that fails
// part of the way is dropped, never kept as if complete. 0 (a directory that may not be
// listed is marked so), or the code of the failure.
IoResultCode read_directory(const std::string& dir, DirectoryRecord& record)
{
    bool opened = false;
    HostError e =
        host_list_directory(dir, HostListingSink{listed_entry, forget_entries, &record}, record.identity, opened);
    if (e == 0 && record.overflow) {
        clear_names(record);  // asked of the host name by name instead
        record.listing = Listing::NotListable;
        return 0;
    }
    if (e == 0) {
        build_table(record, 1.5);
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
    auto it = Directories.try_emplace(dir).first;
    record = &it->second;
    if (record->listing != Listing::NotRead) return 0;
    IoResultCode code = read_directory(dir, *record);
    if (record->listing == Listing::Listed) {
        Numbered.emplace_back(&it->first, record);
        record->number = static_cast<std::uint32_t>(Numbered.size());
    }
    return code;
}

// One name is mapped at a time: its text and its parts reuse the same storage, so that a
// lookup allocates nothing.
std::string MappedText;
std::vector<std::string_view> MappedParts;

struct MappedName {
    std::string root;        // the parts lie under it: "" (working directory), "/" or a drive's directory
    bool mapped = false;     // root is a drive's directory, used as given and not yet known to exist
    bool directory = false;  // ends in a separator: names a directory, never a file
    std::vector<std::string_view>& parts = MappedParts;  // components, empty ones dropped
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
MappedName map_name(std::string_view name)
{
    std::string& storage = MappedText;
    MappedName m;
    m.parts.clear();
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
// failure. where, when given, tells where the index holds it (not known when no index does).
IoResultCode find_entry(const std::string& dir, std::string_view part, std::string& found, HostKind& kind,
                        FoundName* where = nullptr)
{
    kind = HostKind::Unknown;
    const bool every_directory_has = part == "." || part == "..";
    DirectoryRecord* record = nullptr;
    IoResultCode code = every_directory_has ? 0 : directory_record(dir, record);
    const bool indexed = record != nullptr && code == 0 && record->listing == Listing::Listed;
    std::uint32_t at = 0;
    const bool listed = indexed && find_name(*record, part, at);
    // The path as the index spells it when it holds the name, else as asked.
    found = join(dir, listed ? name_at(*record, at) : part);
    if (every_directory_has || code != 0) return code;
    if (!indexed) {  // asked of the host name by name
        HostStatus st;
        HostError e = host_path_status(found.c_str(), false, st);
        if (e == 0) return 0;
        return host_error_missing(e) ? 2 : code_from_host_error(e, HostOp::Open);
    }
    if (!listed) return 2;
    kind = kind_at(*record, at);
    if (where != nullptr) *where = FoundName{record->number, at};
    LatestListed = record->number;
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

IoResultCode resolve_existing(std::string_view name, std::string& host_path, bool* listed_regular, FoundName* found)
{
    if (listed_regular != nullptr) *listed_regular = false;
    if (found != nullptr) *found = FoundName{};
    if (host_names_as_given()) return native_host_path(name, host_path);
    MappedName m = map_name(name);
    if (m.parts.empty()) {
        if (IoResultCode code = resolve_directory(m, host_path)) return code;
        return host_path.empty() ? 2 : 0;
    }
    std::string dir;
    HostKind kind;
    if (IoResultCode code = resolve_directory(m, dir)) return code;
    FoundName where;
    if (IoResultCode code = find_entry(dir, m.parts.back(), host_path, kind, &where)) return code;
    keep_directory_form(m, host_path);
    if (listed_regular != nullptr) *listed_regular = kind == HostKind::Regular && !m.directory;
    if (found != nullptr && !m.directory) *found = where;
    return 0;
}

std::string host_path_as_written(std::string_view name)
{
    std::string path;
    if (host_names_as_given()) {
        native_host_path(name, path);
        return path;
    }
    MappedName m = map_name(name);
    path = m.root;
    for (std::string_view part : m.parts) path = join(path, part);
    keep_directory_form(m, path);
    return path;
}

std::string found_path(const FoundName& found)
{
    const auto& [dir, record] = Numbered[found.directory - 1];
    return join(*dir, name_at(*record, found.at));
}

LookupTicket prefetch_lookup(std::string_view part, std::string_view suffix)
{
    if (LatestListed == 0) return {};
    const DirectoryRecord& record = *Numbered[LatestListed - 1].second;
    if (record.slots.empty()) return {};
    std::size_t slot = home_slot(folded_key(suffix, folded_key(part)), record.slots.size());
    fetch_early(&record.slots[slot]);
    fetch_early(&record.tags[slot]);
    return {LatestListed, static_cast<std::uint32_t>(slot)};
}

void prefetch_name(LookupTicket ticket)
{
    if (ticket.directory == 0) return;
    const DirectoryRecord& record = *Numbered[ticket.directory - 1].second;
    if (ticket.slot >= record.slots.size()) return;  // the table was made anew meanwhile
    if (std::uint32_t at = record.slots[ticket.slot]) fetch_early(record.block.data() + at - 1);
}

void prefetch_found(const FoundName& found)
{
    if (!found.known()) return;
    const DirectoryRecord& record = *Numbered[found.directory - 1].second;
    if (found.at < record.block.size()) fetch_early(record.block.data() + found.at);
}

IoResultCode resolve_for_create(std::string_view name, std::string& host_path)
{
    if (host_names_as_given()) return native_host_path(name, host_path);
    MappedName m = map_name(name);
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
        if (record.listing == Listing::Listed && same_file(record.identity, id)) add_created(record, name);
}
