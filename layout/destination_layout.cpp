// The destination layout: byte order of the descriptor and its packed stamps.
#include "destination_layout.h"

#include <bit>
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

namespace {

// Moves count bytes (count even) of 16-bit words, most-significant byte first, to words in
// host order: eight bytes at a time, each read from the source, never from the bytes just
// stored.
void move_words(const unsigned char* from, unsigned char* to, int count)
{
    constexpr std::uint64_t Low = 0x00FF00FF00FF00FFu;
    for (; count >= 8; from += 8, to += 8, count -= 8) {
        std::uint64_t x;
        std::memcpy(&x, from, 8);
        if constexpr (std::endian::native == std::endian::little) x = ((x >> 8) & Low) | ((x & Low) << 8);
        std::memcpy(to, &x, 8);
    }
    for (; count >= 2; from += 2, to += 2, count -= 2) {
        auto w = static_cast<std::uint16_t>(from[0] << 8 | from[1]);
        std::memcpy(to, &w, 2);
    }
}

}  // namespace

// The record holds the 44 bytes in their order: the name as it lies, the words on either
// side of it in host order.
void decode_descriptor_at(const unsigned char* bytes, DescriptorSegment& d)
{
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    static_assert(layout::OffConversionDate == layout::OffSegmentName + layout::NameLength);
    auto* to = reinterpret_cast<unsigned char*>(&d);
    move_words(bytes, to, layout::OffSegmentName);
    std::memcpy(d.segment_name, bytes + layout::OffSegmentName, layout::NameLength);
    move_words(bytes + layout::OffConversionDate, to + layout::OffConversionDate,
               layout::DescriptorLength - layout::OffConversionDate);
}
