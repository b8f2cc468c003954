// Descriptor segment: set-up, date packing, and the big-endian writer.
#include "descriptor.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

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

// 16-bit arithmetic: from 2028 on the 7-bit year field wraps.
void pack_date_time(const DateTimeFields& fields, PackedDate& date, PackedTime& time)
{
    date = static_cast<PackedDate>((fields.year - 1900) * 512 + fields.month * 32 + fields.day);
    time = static_cast<PackedTime>(fields.hour * 64 + fields.minute);
}

void unpack_date_time(PackedDate date, PackedTime time, DateTimeFields& fields)
{
    fields.year = static_cast<std::uint16_t>(1900 + (date >> 9));
    fields.month = static_cast<std::uint16_t>((date >> 5) & 15);
    fields.day = static_cast<std::uint16_t>(date & 31);
    fields.hour = static_cast<std::uint16_t>((time >> 6) & 31);
    fields.minute = static_cast<std::uint16_t>(time & 63);
    fields.second = 0;
}

void current_date_time(DateTimeFields& fields) { get_date_time(fields); }

void file_date_time(BlockFile& f, DateTimeFields& fields) { file_stamp(f, fields); }

namespace {

// The descriptor goes out in one transfer. When the disk takes only part of it, the report
// is the one that a transfer per field gave: runtime error 101 at the statement that
// wrote the field holding the first byte not taken, one for the words and one for the
// name field.
[[noreturn]] void word_fell_short() { raise_runtime_error(101); }
[[noreturn]] void name_fell_short() { raise_runtime_error(101); }

// Every word of the record but the name field changes its byte order; on a host that
// stores words most-significant byte first this is a plain copy.
void swap_words(unsigned char (&bytes)[layout::DescriptorLength])
{
    if constexpr (std::endian::native == std::endian::big) return;
    for (int at = 0; at < layout::DescriptorLength; at += 2)
        if (at < layout::OffSegmentName || at >= layout::OffSegmentName + layout::NameLength)
            std::swap(bytes[at], bytes[at + 1]);
}

}  // namespace

void encode_descriptor(const DescriptorSegment& d, unsigned char (&bytes)[layout::DescriptorLength])
{
    std::memcpy(bytes, &d, sizeof d);
    swap_words(bytes);
}

void decode_descriptor(const unsigned char (&bytes)[layout::DescriptorLength], DescriptorSegment& d)
{
    unsigned char host[layout::DescriptorLength];
    std::memcpy(host, bytes, sizeof host);
    swap_words(host);
    std::memcpy(&d, host, sizeof d);
}

void write_descriptor(BlockFile& f, const DescriptorSegment& d)
{
    unsigned char bytes[layout::DescriptorLength];
    encode_descriptor(d, bytes);

    std::uint16_t moved = 0;
    write_block(f, bytes, layout::DescriptorLength, moved);
    check_io(f);
    if (moved == layout::DescriptorLength) return;
    if (moved >= layout::OffSegmentName && moved < layout::OffSegmentName + layout::NameLength) name_fell_short();
    word_fell_short();
}
