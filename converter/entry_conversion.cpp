// Entry conversion: descriptor, pages through the one page buffer, pad, four zero bytes.
#include "entry_conversion.h"

#include <cstring>

#include "platform/console.h"
#include "platform/io_result.h"
#include "platform/number_text.h"
#include "platform/process.h"
#include "platform/split_path.h"
#include "support_unit/open_files.h"

std::uint16_t VersionWord = 0;
BlockFile SourceFile;
BlockFile DestinationFile;
unsigned char PageBuffer[layout::PageSize];
DescriptorSegment Descriptor;

namespace {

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
    if (std::size_t slash = text.find_last_of("\\/"); slash != std::string_view::npos) text.remove_prefix(slash + 1);
    if (std::size_t colon = text.find(':'); colon != std::string_view::npos) text.remove_prefix(colon + 1);
    Name field(text);
    if (int dot = position(".", field.view())) delete_text(field, dot, 1);
    std::memset(Descriptor.segment_name, ' ', layout::NameLength);
    std::memcpy(Descriptor.segment_name, field.chars, static_cast<std::size_t>(std::min(field.length(), layout::NameLength)));
}

void write_progress(const Name& resolved, std::int64_t size, long pages, int last)
{
    write_text("   Converting: ");
    write_text(resolved.view(), 12);
    write_text(" Length: ");
    write_number(size, 8);
    write_text(" Pages: ");
    write_number(pages, 4);
    write_text(" Lastpage: ");
    write_number(last, 4);
    write_line_end();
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

void copy_pages(long pages, std::uint16_t last)
{
    std::uint16_t n = 0;
    for (long page = 1; page < pages; ++page) {
        read_block(SourceFile, PageBuffer, layout::PageSize, n);
        guard();
        if (n != layout::PageSize)
            read_failure("*** Read failure (pagesize,bytes read)", layout::PageSize, n);
        write_block(DestinationFile, PageBuffer, layout::PageSize, n);
        guard();
        if (n != layout::PageSize) fatal_stop(101, "*** Disk full");
    }
    read_block(SourceFile, PageBuffer, last, n);
    guard();
    if (n != last)
        read_failure("*** Read failure last page (last page length, bytes read) ", last, n);
    if (last % 2 != 0) PageBuffer[last++] = 0;
    write_block(DestinationFile, PageBuffer, last, n);
    guard();
    if (n != last) fatal_stop(101, "*** Disk full");

    std::memset(PageBuffer, 0, layout::EntryTrailer);
    write_block(DestinationFile, PageBuffer, layout::EntryTrailer, n);
    guard();
    if (n != layout::EntryTrailer) fatal_stop(101, "*** Disk full");
}

void convert_source(const Name& entry)
{
    bool found = false;
    Name resolved = resolve_source_name(entry, found, &SourceFile);
    if (found) register_file(SourceFile);
    else open_registered(SourceFile, resolved, false);
    DateTimeFields stamp;
    file_date_time(SourceFile, stamp);
    std::int64_t size = file_size(SourceFile);
    guard();
    if (size < 1) fatal_stop(100, concat("*** File empty: ", resolved.view()).view());
    // page_count is one word: a larger file cannot be described, so nothing of it is written.
    if (size > layout::MaxSourceBytes) fatal_stop(100, concat("*** File too large: ", resolved.view()).view());

    long pages = static_cast<long>((size + layout::PageSize - 1) / layout::PageSize);
    auto last = static_cast<std::uint16_t>(size - (pages - 1) * layout::PageSize);
    Descriptor.page_count = static_cast<std::uint16_t>(pages);
    Descriptor.last_page_length = static_cast<std::uint16_t>(last + last % 2);
    fill_segment_name(resolved);
    pack_date_time(stamp, Descriptor.source_date, Descriptor.source_time);
    Descriptor.version = VersionWord;
    write_descriptor(DestinationFile, Descriptor);

    write_progress(resolved, size, pages, last);
    copy_pages(pages, last);
    close_registered(SourceFile);
}

// The destination that this job created is never one of its sources.
bool is_own_destination(const Name& name)
{
    FileIdentity made = identity_of_file(DestinationFile);
    return made.known && same_file(made, identity_of_name(name.view()));
}

}  // namespace

Name resolve_source_name(const Name& entry, bool& found, BlockFile* keep)
{
    found = false;
    PathParts parts = split_path(entry.view());
    if (!parts.extension.empty()) return entry;
    Name base(parts.directory.view());
    base.append(parts.name.view());
    Name with_default = base;
    with_default.append(".QDX");
    if (keep == nullptr) {
        found = file_exists(with_default) && !is_own_destination(with_default);
    } else if (open_if_exists(*keep, with_default)) {
        found = !same_file(identity_of_file(DestinationFile), identity_of_file(*keep));
        if (!found) close_unregistered(*keep);
    }
    return found ? with_default : base;
}

void convert_entry(const Name& entry)
{
    if (entry.view().starts_with("version-")) convert_version(entry);
    else convert_source(entry);
}

void fatal_stop(int exit_code, std::string_view message)
{
    write_text(message.substr(0, 79));
    write_line_end();
    guard();
    stop_program(exit_code);
}
