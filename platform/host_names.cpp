// Old-system names on the host tree: drive prefix dropped, "\" as "/", case-blind lookup.
#include "host_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = fold(c);
    return out;
}

// Each directory is read once: folded name -> the entry that matches it, the first in byte
// order when several do. Keyed by the directory's host path ("" is the working directory).
using DirIndex = std::unordered_map<std::string, std::string>;
std::unordered_map<std::string, DirIndex> Directories;

// Null when the directory cannot be read now (host_errno says why); such a failure is not
// remembered, so a later lookup tries again.
const DirIndex* directory_index(const std::string& dir, int& host_errno)
{
    auto found = Directories.find(dir);
    if (found != Directories.end()) return &found->second;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) {
        host_errno = errno;
        return nullptr;
    }
    DirIndex& index = Directories[dir];
    while (dirent* e = ::readdir(d)) {
        std::string name(e->d_name);
        auto [it, added] = index.try_emplace(folded(name), name);
        if (!added && name < it->second) it->second = name;
    }
    ::closedir(d);
    return &index;
}

struct MappedName {
    bool absolute = false;
    std::vector<std::string_view> parts;  // components, empty ones dropped
};

// Drive prefix dropped, "\" and "/" both separate, trailing dots of the last part dropped.
MappedName map_name(std::string_view name, std::string& storage)
{
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
        name.remove_prefix(2);
    storage.assign(name);
    for (char& c : storage)
        if (c == '\\') c = '/';
    MappedName m;
    std::string_view s(storage);
    m.absolute = !s.empty() && s[0] == '/';
    std::size_t at = 0;
    while (at <= s.size()) {
        std::size_t end = s.find('/', at);
        if (end == std::string_view::npos) end = s.size();
        if (end > at) m.parts.push_back(s.substr(at, end - at));
        at = end + 1;
    }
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

// Finds part in dir: exactly, else without case. Empty when there is no such entry.
std::string find_entry(const std::string& dir, std::string_view part, int& host_errno)
{
    std::string exact = join(dir, part);
    struct stat st {};
    if (::lstat(exact.c_str(), &st) == 0) return exact;
    host_errno = errno;
    if (host_errno != ENOENT || part == "." || part == "..") return {};
    const DirIndex* index = directory_index(dir, host_errno);
    if (index == nullptr) {
        // No handle left to read the directory: that is the answer, not a missing file.
        if (host_errno != EMFILE && host_errno != ENFILE) host_errno = ENOENT;
        return {};
    }
    auto it = index->find(folded(part));
    return it == index->end() ? std::string() : join(dir, it->second);
}

// 0 for a directory, 3 for anything else; a query that fails gives the host's code.
IoResultCode directory_code(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 3 : code_from_errno(errno, HostOp::Open);
    return S_ISDIR(st.st_mode) ? 0 : 3;
}

// Resolves every part but the last; the result is the directory's host path.
IoResultCode resolve_directory(const MappedName& m, std::string& dir)
{
    dir.assign(m.absolute ? 1 : 0, '/');
    for (std::size_t i = 0; i + 1 < m.parts.size(); ++i) {
        int host_errno = 0;
        std::string next = find_entry(dir, m.parts[i], host_errno);
        if (next.empty()) return host_errno == ENOENT ? 3 : code_from_errno(host_errno, HostOp::Open);
        if (IoResultCode code = directory_code(next)) return code;
        dir = std::move(next);
    }
    return 0;
}

std::string direct_path(const MappedName& m)
{
    std::string out(m.absolute ? 1 : 0, '/');
    for (std::size_t i = 0; i < m.parts.size(); ++i) {
        if (i > 0) out += '/';
        out += m.parts[i];
    }
    return out;
}

}  // namespace

IoResultCode resolve_existing(std::string_view name, std::string& host_path)
{
    std::string storage;
    MappedName m = map_name(name, storage);
    if (m.parts.empty()) {
        host_path.assign(m.absolute ? 1 : 0, '/');
        return m.absolute ? 0 : 2;
    }
    // Most names are spelt as on disk: one lookup settles them.
    host_path = direct_path(m);
    struct stat st {};
    if (::stat(host_path.c_str(), &st) == 0) return 0;

    std::string dir;
    if (IoResultCode code = resolve_directory(m, dir)) return code;
    int host_errno = 0;
    std::string found = find_entry(dir, m.parts.back(), host_errno);
    if (found.empty()) return host_errno == ENOENT ? 2 : code_from_errno(host_errno, HostOp::Open);
    host_path = std::move(found);
    return 0;
}

IoResultCode resolve_for_create(std::string_view name, std::string& host_path)
{
    std::string storage;
    MappedName m = map_name(name, storage);
    if (m.parts.empty()) {
        host_path.assign(m.absolute ? 1 : 0, '/');
        return m.absolute ? 5 : 2;
    }
    std::string dir;
    if (IoResultCode code = resolve_directory(m, dir)) return code;
    int host_errno = 0;
    std::string found = find_entry(dir, m.parts.back(), host_errno);
    host_path = found.empty() ? join(dir, m.parts.back()) : std::move(found);
    return 0;
}
