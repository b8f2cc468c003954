// The destination layout: byte order of the descriptor and its packed stamps.
#include "destination_layout.h"

#include <cstring>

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

// Each word written at its offset, most-significant byte first.
void encode_descriptor(const DescriptorSegment& d, unsigned char (&bytes)[layout::DescriptorLength])
{
    auto word = [&bytes](int at, std::uint16_t w) {
        bytes[at] = static_cast<unsigned char>(w >> 8);
        bytes[at + 1] = static_cast<unsigned char>(w);
    };
    word(layout::OffDescriptorLength, d.descriptor_length);
    word(layout::OffPageCount, d.page_count);
    word(layout::OffPageSize, d.page_size);
    word(layout::OffLastPageLength, d.last_page_length);
    word(layout::OffSegmentKind, d.segment_kind);
    std::memcpy(bytes + layout::OffSegmentName, d.segment_name, layout::NameLength);
    word(layout::OffConversionDate, d.conversion_date);
    word(layout::OffConversionTime, d.conversion_time);
    for (int i = 0; i < 4; ++i) word(layout::OffReserved1 + 2 * i, d.reserved1[i]);
    word(layout::OffSourceDate, d.source_date);
    word(layout::OffSourceTime, d.source_time);
    word(layout::OffVersion, d.version);
    for (int i = 0; i < 2; ++i) word(layout::OffReserved2 + 2 * i, d.reserved2[i]);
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
