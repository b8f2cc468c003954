// Entry conversion: descriptor, pages in large transfers, pad, four zero bytes.
#include "entry_conversion.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "platform/dependency_file.h"
#include "platform/number_text.h"
#include "platform/process.h"
#include "platform/split_path.h"
#include "support_unit/open_files.h"
#include "support_unit/parameter_list.h"

std::uint16_t VersionWord = 0;
BlockFile SourceFile;
BlockFile DestinationFile;
DescriptorSegment Descriptor;

namespace {

// What the entry check saw is kept in the entry's own record.
SourceSeen seen_of(EntryIndex index)
{
    const ParameterEntry* entry = list_entry(index);
    if (entry == nullptr) return SourceSeen{};
    return SourceSeen{entry_seen_where(*entry), static_cast<DefaultName>(entry->seen_note)};
}

// A rejected number text counts as 0, never as a partial value.
std::int32_t number_or_zero(std::string_view text)
{
    std::int32_t value;
    int error_pos;
    text_to_number(text, value, error_pos);
    return value;
}

void convert_version(const Name& entry)
{
    BoundedString<20> version(substring(entry.view(), 9, 255));
    int separator = position("-", version.view());
    if (separator == 0) separator = position(".", version.view());
    std::int32_t release, revision;
    if (separator == 0) {
        release = number_or_zero(version.view());
        revision = 0;
    } else {
        release = number_or_zero(substring(version.view(), 1, separator - 1));
        revision = number_or_zero(BoundedString<20>(substring(version.view(), separator + 1, 255)).view());
    }
    VersionWord = static_cast<std::uint16_t>((static_cast<std::uint32_t>(release) & 0xFFu) << 8 |
                                             (static_cast<std::uint32_t>(revision) & 0xFFu));
}

// The name field: the resolved name without its directory, drive and first ".".
void fill_segment_name(const Name& resolved)
{
    std::string_view text = resolved.view();
    text.remove_prefix(directory_end(text, false));
    if (std::size_t colon = text.find(':'); colon != std::string_view::npos) text.remove_prefix(colon + 1);
    Name field(text);
    if (int dot = position(".", field.view())) delete_text(field, dot, 1);
    std::memset(Descriptor.segment_name, ' ', layout::NameLength);
    std::memcpy(Descriptor.segment_name, field.chars,
                static_cast<std::size_t>(std::min(field.length(), layout::NameLength)));
}

void write_progress(const Name& resolved, std::int64_t size, long pages, int last)
{
    ConsoleRow row;
    row_text(row, "   Converting: ");
    row_text(row, resolved.view(), 12);
    row_text(row, " Length: ");
    row_number(row, size, 8);
    row_text(row, " Pages: ");
    row_number(row, pages, 4);
    row_text(row, " Lastpage: ");
    row_number(row, last, 4);
    row_line_end(row);
    write_row(row);
    guard();
}

// The read-failure stop: the text, the length asked for and the bytes that came.
[[noreturn]] void read_failure(std::string_view text, int asked, std::uint16_t got)
{
    BoundedString<255> message(text);
    message.append(int_to_text(static_cast<std::int16_t>(asked)).view());
    message.append("  ");
    message.append(int_to_text(static_cast<std::int16_t>(got)).view());
    fatal_stop(100, message.view());
}

// An entry's pages move through one buffer of many pages, set aside once for the whole
// run: a transfer per page would cost a host call per 512 bytes. 1 MiB copies fastest on
// ext4 and tmpfs alike (bench/copier at 64 KiB to 4 MiB); smaller transfers cost calls,
// larger ones cache. The last transfer of an entry also holds the pad byte and the four
// zero bytes when they fit.
constexpr std::size_t TransferBytes = std::size_t{2048} * layout::PageSize;
alignas(4096) unsigned char TransferBuffer[TransferBytes];

// A failure reports what the page-at-a-time copy reported: each piece of an entry has its
// own statement, and a failure belongs to the page that held the first byte not moved.
// The three branches are alike but for their line, and the line is the point: guard()
// reports a pending code at the line that calls it, so each piece's failure names a place
// of its own. Merged into one call, all three would name the same place.
[[noreturn]] void write_failed(const layout::EntryShape& e, std::size_t at)
{
    if (at < e.full_pages) guard();    // a full page
    else if (at < e.stored) guard();   // the last page
    else guard();                      // the four zero bytes
    fatal_stop(101, "*** Disk full");  // no failure of the host: the disk is full
}

[[noreturn]] void read_failed(const layout::EntryShape& e, std::size_t at, IoResultCode code)
{
    if (code != 0) set_io_result(code);
    if (at < e.full_pages) {
        guard();
        read_failure("*** Read failure (pagesize,bytes read)", layout::PageSize,
                     static_cast<std::uint16_t>(layout::offset_in_page(at)));
    }
    guard();
    read_failure("*** Read failure last page (last page length, bytes read) ", e.last_page,
                 static_cast<std::uint16_t>(at - e.full_pages));
}

// Writes what one read brought to bytes, the entry's bytes from done on: all of them when
// the read was whole, with the pad and the four zero bytes after the last; else the whole
// pages read, and then the stop for the failing read. Every page read before a failing one
// is written first, as it was when each page was written before the next was read; the
// read's code waits meanwhile.
void write_transfer(const layout::EntryShape& e, std::size_t done, unsigned char* bytes, std::size_t want,
                    std::size_t got, IoResultCode code, bool last_transfer)
{
    bool whole = code == 0 && got == want;
    std::size_t out = whole ? want : std::min(layout::whole_page_bytes(got), e.full_pages - done);
    if (whole && last_transfer) {
        std::memset(bytes + out, 0, e.pad + layout::EntryTrailer);
        out += e.pad + layout::EntryTrailer;
    }
    std::size_t taken = 0;
    if (out > 0) write_large(DestinationFile, bytes, out, taken);
    if (taken != out) write_failed(e, done + taken);
    if (!whole) read_failed(e, done + got, code);
}

void copy_pages(const layout::EntryShape& e)
{
    std::size_t done = 0;  // bytes of the entry written so far, whole pages
    for (;;) {
        std::size_t left = e.data - done;
        bool last_transfer = e.stored + layout::EntryTrailer - done <= TransferBytes;
        std::size_t want = last_transfer ? left : std::min(TransferBytes, e.full_pages - done);
        std::size_t got = 0;
        read_large(SourceFile, TransferBuffer, want, got);
        IoResultCode code = take_io_result();
        write_transfer(e, done, TransferBuffer, want, got, code, last_transfer);
        done += want;
        if (last_transfer) return;
    }
}

// An entry that fits in one transfer goes to the destination in one write, its descriptor
// first; it is read before anything of it is written. What the console and the destination
// show is what the descriptor's own write, the progress line and then the pages' write
// show: a write that stops inside the descriptor is the descriptor's failure, before the
// progress line; one that stops further on is the failure of the piece it stopped in,
// after it; a read that fails writes the descriptor alone, then the progress line and the
// whole pages read.
void write_small_entry(const Name& resolved, std::int64_t size, const layout::EntryShape& e)
{
    unsigned char* data = TransferBuffer + layout::DescriptorLength;
    std::size_t got = 0;
    read_large(SourceFile, data, e.data, got);
    IoResultCode code = take_io_result();
    if (code != 0 || got != e.data) {
        write_descriptor(DestinationFile, Descriptor);
        write_progress(resolved, size, e.page_count, e.last_page);
        return write_transfer(e, 0, data, e.data, got, code, true);  // stops the job
    }
    unsigned char descriptor[layout::DescriptorLength];
    encode_descriptor(Descriptor, descriptor);
    std::memcpy(TransferBuffer, descriptor, sizeof descriptor);
    std::memset(data + e.data, 0, e.pad + layout::EntryTrailer);
    std::size_t taken = 0;
    write_large(DestinationFile, TransferBuffer, e.entry, taken);
    if (taken < layout::DescriptorLength) check_descriptor_moved(DestinationFile, taken);
    code = take_io_result();
    write_progress(resolved, size, e.page_count, e.last_page);
    if (taken == e.entry) return;
    if (code != 0) set_io_result(code);
    write_failed(e, taken - layout::DescriptorLength);
}

void convert_source(const Name& entry, EntryIndex index)
{
    bool found = false;
    SourceSeen seen = seen_of(index);
    Name resolved = open_source_name(entry, found, seen, SourceFile);
    if (found) register_file(SourceFile);
    else open_registered(SourceFile, resolved, false, seen.with_default == DefaultName::Taken ? nullptr : &seen.where);
    list_opened_file();
    DateTimeFields stamp;
    file_date_time(SourceFile, stamp);
    std::int64_t size = file_size(SourceFile);
    guard();
    if (size < 1) fatal_stop(100, concat("*** File empty: ", resolved.view()).view());
    // page_count is one word: a larger file cannot be described, so nothing of it is written.
    if (size > layout::MaxSourceBytes) fatal_stop(100, concat("*** File too large: ", resolved.view()).view());

    const layout::EntryShape shape = layout::entry_shape(size);
    Descriptor.page_count = static_cast<std::uint16_t>(shape.page_count);
    Descriptor.last_page_length = shape.last_page_length;
    fill_segment_name(resolved);
    pack_date_time(stamp, Descriptor.source_date, Descriptor.source_time);
    Descriptor.version = VersionWord;
    if (shape.entry <= TransferBytes) {
        write_small_entry(resolved, size, shape);
    } else {
        write_descriptor(DestinationFile, Descriptor);
        write_progress(resolved, size, shape.page_count, shape.last_page);
        copy_pages(shape);
    }
    close_registered(SourceFile);
}

// The destination that this job created is never one of its sources.
bool is_own_destination(const Name& name)
{
    FileIdentity made = identity_of_file(DestinationFile);
    return made.known && same_file(made, identity_of_name(name.view()));
}

// The name part that a name without extension keeps: 8 characters, the old system's rule.
std::string_view kept_name(const PathSpans& spans)
{
    return spans.name.substr(0, static_cast<std::size_t>(decltype(PathParts::name)::Capacity));
}

// The entry without extension and with ".QDX"; false when it has an extension, which it
// then stands for as it is.
bool default_name(const Name& entry, Name& base, Name& with_default)
{
    // The parts as split_path cuts them, taken straight from the entry's text.
    PathSpans spans = split_path_spans(entry.view());
    if (!spans.extension.empty()) return false;
    base.assign(spans.directory.substr(0, static_cast<std::size_t>(decltype(PathParts::directory)::Capacity)));
    base.append(kept_name(spans));
    with_default = base;
    with_default.append(".QDX");
    return true;
}

}  // namespace

void keep_seen(EntryIndex index, const SourceSeen& seen)
{
    if (ParameterEntry* entry = list_entry(index))
        set_entry_seen(*entry, static_cast<std::uint8_t>(seen.with_default), seen.where);
}

Name look_up_source_name(const Name& entry, bool& found, SourceSeen& seen)
{
    found = false;
    Name base, with_default;
    if (!default_name(entry, base, with_default)) return entry;
    found = file_exists(with_default, &seen.where) && !is_own_destination(with_default);
    // Only the index's answer stays true until the conversion: an open that failed may not.
    seen.with_default = found                                    ? DefaultName::Taken
                        : LastIoResult == 2 || LastIoResult == 3 ? DefaultName::Missing
                                                                 : DefaultName::NotAsked;
    if (!found) seen.where = FoundName{};
    return found ? with_default : base;
}

// A readied slot that the lookup does not read after all costs nothing but the fetch.
LookupTicket ready_source_lookup(EntryIndex index)
{
    const ParameterEntry* entry = list_entry_ahead(index);
    if (entry == nullptr) return {};
    std::string_view text = entry_text(*entry);
    PathSpans spans = split_path_spans(text);
    if (!spans.extension.empty()) return prefetch_lookup(text.substr(spans.directory.size()), "");
    return prefetch_lookup(kept_name(spans), ".QDX");
}

Name open_source_name(const Name& entry, bool& found, const SourceSeen& seen, BlockFile& keep)
{
    found = false;
    Name base, with_default;
    if (!default_name(entry, base, with_default)) return entry;
    if (seen.with_default != DefaultName::Missing &&
        open_if_exists(keep, with_default, seen.with_default == DefaultName::Taken ? &seen.where : nullptr)) {
        found = !same_file(identity_of_file(DestinationFile), identity_of_file(keep));
        if (!found) close_unregistered(keep);
    }
    return found ? with_default : base;
}

void convert_entry(const Name& entry, EntryIndex index)
{
    if (is_version_entry(entry.view())) convert_version(entry);
    else convert_source(entry, index);
}

void fatal_stop(int exit_code, std::string_view message)
{
    write_text(message.substr(0, 79));
    write_line_end();
    guard();
    stop_program(exit_code);
}
