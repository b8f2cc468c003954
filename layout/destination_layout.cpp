// The destination layout: byte order of the descriptor and its packed stamps.
#include "destination_layout.h"

#include <bit>
#include <cstring>
#include <utility>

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

namespace {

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
    decode_descriptor_at(bytes, d);
}

// Each word read at its offset, most-significant byte first: a reader decodes a descriptor
// where it lies in its buffer.
void decode_descriptor_at(const unsigned char* bytes, DescriptorSegment& d)
{
    auto word = [bytes](int at) { return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]); };
    d.descriptor_length = word(layout::OffDescriptorLength);
    d.page_count = word(layout::OffPageCount);
    d.page_size = word(layout::OffPageSize);
    d.last_page_length = word(layout::OffLastPageLength);
    d.segment_kind = word(layout::OffSegmentKind);
    std::memcpy(d.segment_name, bytes + layout::OffSegmentName, layout::NameLength);
    d.conversion_date = word(layout::OffConversionDate);
    d.conversion_time = word(layout::OffConversionTime);
    for (int i = 0; i < 4; ++i) d.reserved1[i] = word(layout::OffReserved1 + 2 * i);
    d.source_date = word(layout::OffSourceDate);
    d.source_time = word(layout::OffSourceTime);
    d.version = word(layout::OffVersion);
    for (int i = 0; i < 2; ++i) d.reserved2[i] = word(layout::OffReserved2 + 2 * i);
}
