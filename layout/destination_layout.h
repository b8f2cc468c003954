// The VQ8620 destination layout: the descriptor record, its byte order and its packed
// stamps.
//
// A destination holds, for each converted file: a 44-byte descriptor, page_count - 1 full
// pages of 512 bytes, the last page (made even by one zero byte), and four zero bytes.
// After the last file comes an end block of 44 zero bytes. There is no header, no count
// and no alignment. Every word is stored most-significant byte first; segment_name byte
// for byte, blank-padded. This header is the one place that knows the layout, and the
// only code that the writer (dirozevi) and the reader (q57) share: it opens no file and
// makes no host call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "date_time.h"

namespace layout {
inline constexpr int DescriptorLength = 44;  // bytes of a descriptor and of the end block
inline constexpr int PageSize = 512;
inline constexpr int SegmentKind = 6;
inline constexpr int NameLength = 12;
inline constexpr int EntryTrailer = 4;   // zero bytes after each entry's last page
inline constexpr long MaxPages = 65535;  // page_count is one word

inline constexpr long long MaxSourceBytes = MaxPages * PageSize;  // 33,553,920
}  // namespace layout

using PackedDate = std::uint16_t;  // bits 15-9 year - 1900 (mod 128), 8-5 month, 4-0 day
using PackedTime = std::uint16_t;  // bits 10-6 hour, 5-0 minute

struct DescriptorSegment {
    std::uint16_t descriptor_length;
    std::uint16_t page_count;
    std::uint16_t page_size;
    std::uint16_t last_page_length;
    std::uint16_t segment_kind;
    char segment_name[layout::NameLength];
    PackedDate conversion_date;
    PackedTime conversion_time;
    std::uint16_t reserved1[4];
    PackedDate source_date;
    PackedTime source_time;
    std::uint16_t version;
    std::uint16_t reserved2[2];
};
// The record is the layout: its fields stand in the order and at the offsets of the 44
// bytes, so the offsets below come from the record, and the writer and the reader move
// the record as it lies, turning each word but those of segment_name to and from
// most-significant byte first.
static_assert(sizeof(DescriptorSegment) == layout::DescriptorLength && std::is_standard_layout_v<DescriptorSegment>);

namespace layout {
inline constexpr int OffDescriptorLength = offsetof(DescriptorSegment, descriptor_length);
inline constexpr int OffPageCount = offsetof(DescriptorSegment, page_count);
inline constexpr int OffPageSize = offsetof(DescriptorSegment, page_size);
inline constexpr int OffLastPageLength = offsetof(DescriptorSegment, last_page_length);
inline constexpr int OffSegmentKind = offsetof(DescriptorSegment, segment_kind);
inline constexpr int OffSegmentName = offsetof(DescriptorSegment, segment_name);
inline constexpr int OffConversionDate = offsetof(DescriptorSegment, conversion_date);
inline constexpr int OffConversionTime = offsetof(DescriptorSegment, conversion_time);
inline constexpr int OffReserved1 = offsetof(DescriptorSegment, reserved1);  // four words
inline constexpr int OffSourceDate = offsetof(DescriptorSegment, source_date);
inline constexpr int OffSourceTime = offsetof(DescriptorSegment, source_time);
inline constexpr int OffVersion = offsetof(DescriptorSegment, version);
inline constexpr int OffReserved2 = offsetof(DescriptorSegment, reserved2);  // two words
}  // namespace layout

// The 44 bytes of a record, and the record of 44 bytes.
void encode_descriptor(const DescriptorSegment& d, unsigned char (&bytes)[layout::DescriptorLength]);
void decode_descriptor(const unsigned char (&bytes)[layout::DescriptorLength], DescriptorSegment& d);

void pack_date_time(const DateTimeFields& fields, PackedDate& date, PackedTime& time);
// Inverse of pack_date_time, for readers: the year is 1900 plus the 7-bit field.
void unpack_date_time(PackedDate date, PackedTime time, DateTimeFields& fields);
