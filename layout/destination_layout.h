// The VQ8620 destination layout: the descriptor record, its byte order, its packed stamps
// and the shape of an entry.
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

// The bytes a source of 1 to MaxSourceBytes bytes takes in the destination: the writer
// lays an entry out by it and the reader walks one by it.
struct EntryShape {
    long page_count;                 // at least 1
    std::uint16_t last_page;         // source bytes of the last page, 1 to PageSize
    std::uint16_t pad;               // 1 when last_page is odd: one zero byte makes it even
    std::uint64_t full_pages;        // bytes of the pages before the last
    std::uint64_t data;              // the source's bytes: full_pages + last_page
    std::uint64_t stored;            // data + pad, what the descriptor's words describe
    std::uint64_t entry;             // descriptor, stored, trailer
    std::uint16_t last_page_length;  // the descriptor's word: last_page + pad
};

constexpr EntryShape entry_shape(long long source_bytes)
{
    EntryShape s{};
    s.page_count = static_cast<long>((source_bytes + PageSize - 1) / PageSize);
    s.full_pages = static_cast<std::uint64_t>(s.page_count - 1) * PageSize;
    s.last_page = static_cast<std::uint16_t>(static_cast<std::uint64_t>(source_bytes) - s.full_pages);
    s.pad = static_cast<std::uint16_t>(s.last_page % 2);
    s.data = static_cast<std::uint64_t>(source_bytes);
    s.stored = s.data + s.pad;
    s.entry = DescriptorLength + s.stored + EntryTrailer;
    s.last_page_length = static_cast<std::uint16_t>(s.last_page + s.pad);
    return s;
}

// The bytes of whole pages among count bytes of an entry's data.
constexpr std::uint64_t whole_page_bytes(std::uint64_t count) { return count / PageSize * PageSize; }
// The bytes of the page holding offset that come before it.
constexpr std::uint64_t offset_in_page(std::uint64_t offset) { return offset % PageSize; }

// From a descriptor's words: the bytes its pages hold, and where the entry after it (or the
// end block) starts when the descriptor starts at offset.
constexpr std::uint64_t data_length(std::uint16_t page_count, std::uint16_t last_page_length)
{
    return std::uint64_t{PageSize} * (page_count - 1u) + last_page_length;
}
constexpr std::uint64_t next_entry(std::uint64_t offset, std::uint16_t page_count, std::uint16_t last_page_length)
{
    return offset + DescriptorLength + data_length(page_count, last_page_length) + EntryTrailer;
}

// A last_page_length the writer can have made: an even count of 2 to PageSize bytes.
constexpr bool possible_last_page_length(std::uint16_t w) { return w % 2 == 0 && w >= 2 && w <= PageSize; }

// After the last entry: 44 zero bytes.
inline constexpr unsigned char EndBlock[DescriptorLength] = {};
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
// bytes, so the offsets below come from the record; the writer and the reader move each
// word at its offset, most-significant byte first, and segment_name as it lies.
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
// The same from the 44 bytes at bytes, wherever they lie.
void decode_descriptor_at(const unsigned char* bytes, DescriptorSegment& d);

void pack_date_time(const DateTimeFields& fields, PackedDate& date, PackedTime& time);
// Inverse of pack_date_time, for readers: the year is 1900 plus the 7-bit field.
void unpack_date_time(PackedDate date, PackedTime time, DateTimeFields& fields);
