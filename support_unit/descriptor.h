// The VQ8620 descriptor segment and the destination layout.
//
// A destination holds, for each converted file: a 44-byte descriptor, page_count - 1 full
// pages of 512 bytes, the last page (made even by one zero byte), and four zero bytes.
// After the last file comes an end block of 44 zero bytes. There is no header, no count
// and no alignment. Every word is stored most-significant byte first; segment_name byte
// for byte, blank-padded. This header is the one place that knows the layout: the writer
// (descriptor.cpp) and the reader (destination_reader.cpp) both take it from here.
#pragma once

#include <cstdint>

#include "platform/block_file.h"
#include "platform/clock.h"

namespace layout {
inline constexpr int DescriptorLength = 44;   // bytes of a descriptor and of the end block
inline constexpr int PageSize = 512;
inline constexpr int SegmentKind = 6;
inline constexpr int NameLength = 12;
inline constexpr int EntryTrailer = 4;        // zero bytes after each entry's last page
inline constexpr long MaxPages = 65535;       // page_count is one word
inline constexpr long long MaxSourceBytes = MaxPages * PageSize;  // 33,553,920

// Byte offsets of the fields within a descriptor.
inline constexpr int OffDescriptorLength = 0;
inline constexpr int OffPageCount = 2;
inline constexpr int OffPageSize = 4;
inline constexpr int OffLastPageLength = 6;
inline constexpr int OffSegmentKind = 8;
inline constexpr int OffSegmentName = 10;
inline constexpr int OffConversionDate = 22;
inline constexpr int OffConversionTime = 24;
inline constexpr int OffReserved1 = 26;       // four words
inline constexpr int OffSourceDate = 34;
inline constexpr int OffSourceTime = 36;
inline constexpr int OffVersion = 38;
inline constexpr int OffReserved2 = 40;       // two words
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
static_assert(sizeof(DescriptorSegment) == layout::DescriptorLength);

// Clears the record, sets the fixed words and stamps the conversion date and time.
void init_descriptor(DescriptorSegment& d);
void pack_date_time(const DateTimeFields& fields, PackedDate& date, PackedTime& time);
// Inverse of pack_date_time, for readers: the year is 1900 plus the 7-bit field.
void unpack_date_time(PackedDate date, PackedTime time, DateTimeFields& fields);
void current_date_time(DateTimeFields& fields);
void file_date_time(BlockFile& f, DateTimeFields& fields);
// Writes the 44 bytes, words most-significant byte first, in one checked transfer: a
// failure is reported through check_io; a short transfer raises runtime error 101 at the
// field that fell short.
void write_descriptor(BlockFile& f, const DescriptorSegment& d);
