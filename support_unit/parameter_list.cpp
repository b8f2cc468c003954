// Parameter list and classification.
#include "parameter_list.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <source_location>
#include <string>

#include "parameter_files.h"
#include "platform/block_file.h"
#include "platform/command_line.h"
#include "platform/heap.h"
#include "runtime_report.h"

ParameterListRecord ParameterList{nullptr, nullptr, 0};
// The cursor starts above every index, so the first list_get starts at head.
ListCursorRecord ListCursor{std::numeric_limits<EntryIndex>::max(), nullptr};
Name DestinationName;
Name SourcePath;
std::string_view DestinationNameUncut;
std::string_view SourcePathUncut;
std::string_view HostPathOption;

namespace {

bool begins_with(const Name& text, std::string_view prefix) { return text.view().starts_with(prefix); }

// The text from its second character up to its first "-".
std::string_view first_field(std::string_view text)
{
    if (text.empty()) return {};
    std::size_t dash = text.find('-');
    return text.substr(1, dash == std::string_view::npos ? dash : dash - 1);
}

// Trailing "\" dropped, then exactly one put back on a path that is not empty.
std::string normalized(std::string_view path)
{
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    std::string out(path);
    if (!out.empty()) out += '\\';
    return out;
}

// The source path in front of a text without "-", else directly behind its first "-".
std::string with_source_path(std::string_view text, std::string_view path)
{
    std::size_t dash = text.find('-');
    std::size_t at = dash == std::string_view::npos ? 0 : dash + 1;
    std::string out(text.substr(0, at));
    out += path;
    out += text.substr(at);
    return out;
}

// A text as it would be without the 79-character limit, kept only when the limit made the
// program hold another text.
std::string_view uncut_if_changed(std::string_view whole, std::string_view held)
{
    return whole == held ? std::string_view() : heap_text(whole);
}

// Texts that begin "print-", "map-" or "start-", like version entries, are stored as they
// were written: jobs written for the old system name those files from the working
// directory, never from the source directory, and the old converter put no source path
// before them. They are checked and converted as source entries all the same.
void make_entry(const Name& text, std::string_view whole)
{
    if (begins_with(text, "print-") || begins_with(text, "map-") || begins_with(text, "start-") ||
        is_version_entry(text.view())) {
        list_append(ParameterList, new_entry(text.view(), whole));
    } else if (SourcePath.empty() && SourcePathUncut.empty()) {
        list_append(ParameterList, new_entry(text.view(), whole));  // no source path to put in
    } else {
        std::string_view path = SourcePathUncut.empty() ? SourcePath.view() : SourcePathUncut;
        list_append(ParameterList,
                    new_entry(with_source_path(text.view(), SourcePath.view()), with_source_path(whole, path)));
    }
}

// What follows an entry's record: the view of its whole text when it was cut, then its text.
const char* trailing(const ParameterEntry& entry) { return reinterpret_cast<const char*>(&entry + 1); }
std::size_t text_offset(const ParameterEntry& entry) { return entry.cut ? sizeof(std::string_view) : 0; }

// The list's arena: blocks taken from the heap as needed and never freed, entries carved
// one after another. Where a block ends, a marker in place of an entry's first byte and the
// address of the next block's first entry follow its last entry. Each block begins with the
// address of the block before, so that every block stays reachable from the newest through
// aligned words, as a leak checker looks for them; the view of a cut entry's whole text is
// aligned for the same reason, filler bytes before its entry.
constexpr std::size_t ArenaBlock = 64 * 1024;
constexpr unsigned char NextBlock = 0xFF;  // no entry's first byte: a text holds at most 79
constexpr unsigned char Filler = 0xFE;     // characters, so neither is one
constexpr std::size_t LinkBytes = 1 + sizeof(unsigned char*);
constexpr std::size_t Unaligned = ~std::size_t{0};
unsigned char* ArenaNewest = nullptr;  // the newest block
unsigned char* ArenaNext = nullptr;    // where the next entry may go
std::size_t ArenaLeft = 0;

// size bytes for an entry, the byte at aligned_at of which lies at a multiple of 8 unless
// that is Unaligned.
unsigned char* carve(std::size_t size, std::size_t aligned_at,
                     std::source_location where = std::source_location::current())
{
    for (;;) {
        std::size_t skip = 0;
        if (aligned_at != Unaligned) skip = (8 - (reinterpret_cast<std::uintptr_t>(ArenaNext) + aligned_at) % 8) % 8;
        if (ArenaNext != nullptr && skip + size + LinkBytes <= ArenaLeft) {
            std::memset(ArenaNext, Filler, skip);
            unsigned char* p = ArenaNext + skip;
            ArenaNext += skip + size;
            ArenaLeft -= skip + size;
            return p;
        }
        auto* block = static_cast<unsigned char*>(heap_allocate(ArenaBlock, where));
        std::memcpy(block, &ArenaNewest, sizeof ArenaNewest);
        unsigned char* first = block + sizeof ArenaNewest;
        if (ArenaNext != nullptr) {
            *ArenaNext = NextBlock;
            std::memcpy(ArenaNext + 1, &first, sizeof first);
        }
        ArenaNewest = block;
        ArenaNext = first;
        ArenaLeft = ArenaBlock - sizeof ArenaNewest;
    }
}

// The entry made after entry.
ParameterEntry* following(const ParameterEntry& entry)
{
    const char* end = trailing(entry) + text_offset(entry) + entry.length;
    auto* p = reinterpret_cast<unsigned char*>(const_cast<char*>(end));
    for (;;) {
        if (*p == Filler) ++p;
        else if (*p == NextBlock) std::memcpy(&p, p + 1, sizeof p);
        else return reinterpret_cast<ParameterEntry*>(p);
    }
}

}  // namespace

ParameterEntry* new_entry(std::string_view text, std::string_view whole)
{
    const Name held(text);
    std::string_view uncut = uncut_if_changed(whole, held.view());
    std::size_t before = uncut.empty() ? 0 : sizeof(std::string_view);
    unsigned char* at = carve(sizeof(ParameterEntry) + before + static_cast<std::size_t>(held.length()),
                              uncut.empty() ? Unaligned : sizeof(ParameterEntry));
    auto* entry = new (at) ParameterEntry{};
    entry->length = static_cast<unsigned>(held.length()) & 0x7Fu;
    entry->cut = !uncut.empty();
    auto* after = reinterpret_cast<char*>(entry + 1);
    if (entry->cut) std::memcpy(after, &uncut, sizeof uncut);
    std::memcpy(after + before, held.chars, held.view().size());
    return entry;
}

std::string_view entry_text(const ParameterEntry& entry)
{
    return {trailing(entry) + text_offset(entry), entry.length};
}

std::string_view entry_uncut(const ParameterEntry& entry)
{
    if (!entry.cut) return entry_text(entry);
    std::string_view uncut;
    std::memcpy(&uncut, trailing(entry), sizeof uncut);
    return uncut;
}

void collect_parameters()
{
    link_unit_exit_handler();
    FileOpenMode = 0;
    ParameterList = ParameterListRecord{nullptr, nullptr, 0};
    DestinationName = Name();
    for (int i = 1; i <= param_count(); ++i) classify_parameter(param_str(i));
}

void classify_parameter(std::string_view parameter)
{
    const std::string whole = lower_ascii(parameter);
    const Name text(whole);
    if (begins_with(text, "paramin-")) {
        read_parameter_file(text, whole);
    } else if (begins_with(text, "sourcepath-")) {
        SourcePath.assign(substring(text.view(), 12, 255));
        if (SourcePath == std::string_view(".")) SourcePath = Name();
        normalize_directory(SourcePath);
        std::string_view rest = std::string_view(whole).substr(11);
        SourcePathUncut = uncut_if_changed(normalized(rest == "." ? "" : rest), SourcePath.view());
    } else if (begins_with(text, "=")) {
        DestinationName = split_option(text);
        DestinationNameUncut = uncut_if_changed(first_field(whole), DestinationName.view());
    } else if (begins_with(text, "/")) {
        // An old-style option, ignored; but one that names a file or directory of the host
        // was meant as a name, and the entry check stops the job on the first such one.
        if (HostPathOption.empty() && names_host_path(parameter)) HostPathOption = heap_text(parameter);
    } else {
        make_entry(text, whole);
    }
}

Name split_option(const Name& text) { return Name(first_field(text.view())); }

void list_append(ParameterListRecord& list, ParameterEntry* entry)
{
    if (list.head == nullptr) list.head = entry;
    list.last = entry;
    ++list.count;
}

namespace {

// The cursor moved to index; the entry there, or none beyond the list.
ParameterEntry* cursor_at(ListCursorRecord& cursor, EntryIndex index)
{
    if (index < cursor.index) cursor = ListCursorRecord{1, ParameterList.head};
    while (cursor.index < index && cursor.entry != nullptr) {
        cursor.entry = cursor.entry == ParameterList.last ? nullptr : following(*cursor.entry);
        ++cursor.index;
    }
    return cursor.entry;
}
ParameterEntry* cursor_at(EntryIndex index) { return cursor_at(ListCursor, index); }

ListCursorRecord AheadCursor{std::numeric_limits<EntryIndex>::max(), nullptr};

}  // namespace

Name list_get(EntryIndex index)
{
    const ParameterEntry* entry = cursor_at(index);
    return entry == nullptr ? Name() : Name(entry_text(*entry));
}

std::string_view list_get_uncut(EntryIndex index)
{
    const ParameterEntry* entry = cursor_at(index);
    return entry == nullptr ? std::string_view() : entry_uncut(*entry);
}

ParameterEntry* list_entry(EntryIndex index) { return cursor_at(index); }

const ParameterEntry* list_entry_ahead(EntryIndex index) { return cursor_at(AheadCursor, index); }

void set_entry_seen(ParameterEntry& entry, std::uint8_t note, const FoundName& where)
{
    entry.seen_note = note;
    std::memcpy(entry.seen_where, &where, sizeof where);
}

FoundName entry_seen_where(const ParameterEntry& entry)
{
    FoundName where;
    std::memcpy(&where, entry.seen_where, sizeof where);
    return where;
}

void normalize_directory(Name& path) { path.assign(normalized(path.view())); }
