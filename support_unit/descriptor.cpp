// Descriptor segment: set-up, stamps and the checked writer.
#include "descriptor.h"

#include <cstring>

#include "open_files.h"
#include "platform/process.h"

void init_descriptor(DescriptorSegment& d)
{
    std::memset(&d, 0, sizeof d);
    d.descriptor_length = layout::DescriptorLength;
    d.page_size = layout::PageSize;
    d.segment_kind = layout::SegmentKind;
    DateTimeFields now;
    current_date_time(now);
    pack_date_time(now, d.conversion_date, d.conversion_time);
}

void current_date_time(DateTimeFields& fields) { get_date_time(fields); }

void file_date_time(BlockFile& f, DateTimeFields& fields) { file_stamp(f, fields); }

namespace {

// The descriptor goes out in one transfer. When the disk takes only part of it, the report
// is the one that a transfer per field gave: runtime error 101 at the statement that
// wrote the field holding the first byte not taken, one for the words and one for the
// name field.
//
// The two routines are alike but for their line, and the line is the point: a runtime
// error reports the line that raised it, so each field's report names a place of its own.
// Merged into one, both fields would report the same place.
[[noreturn]] void word_fell_short() { raise_runtime_error(101); }
[[noreturn]] void name_fell_short() { raise_runtime_error(101); }

}  // namespace

void write_descriptor(BlockFile& f, const DescriptorSegment& d)
{
    unsigned char bytes[layout::DescriptorLength];
    encode_descriptor(d, bytes);

    std::uint16_t moved = 0;
    write_block(f, bytes, layout::DescriptorLength, moved);
    check_descriptor_moved(f, moved);
}

void check_descriptor_moved(BlockFile& f, std::size_t moved)
{
    check_io(f);
    if (moved >= layout::DescriptorLength) return;
    if (moved >= layout::OffSegmentName && moved < layout::OffSegmentName + layout::NameLength) name_fell_short();
    word_fell_short();
}
