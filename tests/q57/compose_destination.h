// Builds destinations byte by byte from the layout constants, so that tests of the reader
// and of q57 do not depend on the converter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support_unit/descriptor.h"

namespace compose {

using Bytes = std::vector<unsigned char>;

struct Source {
    std::string name;  // the segment_name text: cut to 12, blank-filled
    Bytes data;        // at least one byte
    PackedDate source_date = 0xB949;  // 1992-10-09
    PackedTime source_time = 0x03A3;  // 14:35
    std::uint16_t version = 0x0107;   // 1.7
};

struct Destination {
    Bytes bytes;
    std::vector<std::size_t> entry_offsets;  // of each descriptor
    std::vector<std::size_t> entry_ends;     // one past each entry's trailer
    std::size_t end_offset = 0;              // of the end block
};

inline void put_word(Bytes& b, std::size_t at, std::uint16_t w)
{
    b[at] = static_cast<unsigned char>(w >> 8);
    b[at + 1] = static_cast<unsigned char>(w & 0xFF);
}

inline Bytes descriptor_of(const Source& s, PackedDate conversion_date, PackedTime conversion_time)
{
    std::size_t pages = (s.data.size() + layout::PageSize - 1) / layout::PageSize;
    std::size_t last = s.data.size() - (pages - 1) * layout::PageSize;
    Bytes d(layout::DescriptorLength, 0);
    put_word(d, layout::OffDescriptorLength, layout::DescriptorLength);
    put_word(d, layout::OffPageCount, static_cast<std::uint16_t>(pages));
    put_word(d, layout::OffPageSize, layout::PageSize);
    put_word(d, layout::OffLastPageLength, static_cast<std::uint16_t>(last + last % 2));
    put_word(d, layout::OffSegmentKind, layout::SegmentKind);
    for (int i = 0; i < layout::NameLength; ++i)
        d[layout::OffSegmentName + i] =
            i < static_cast<int>(s.name.size()) ? static_cast<unsigned char>(s.name[i]) : ' ';
    put_word(d, layout::OffConversionDate, conversion_date);
    put_word(d, layout::OffConversionTime, conversion_time);
    put_word(d, layout::OffSourceDate, s.source_date);
    put_word(d, layout::OffSourceTime, s.source_time);
    put_word(d, layout::OffVersion, s.version);
    return d;
}

inline Destination destination_of(const std::vector<Source>& sources, bool with_end_block = true,
                                  PackedDate conversion_date = 0xB94A,  // 1992-10-10
                                  PackedTime conversion_time = 0x0245)  // 09:05
{
    Destination out;
    for (const Source& s : sources) {
        out.entry_offsets.push_back(out.bytes.size());
        Bytes d = descriptor_of(s, conversion_date, conversion_time);
        out.bytes.insert(out.bytes.end(), d.begin(), d.end());
        out.bytes.insert(out.bytes.end(), s.data.begin(), s.data.end());
        if (s.data.size() % 2 != 0) out.bytes.push_back(0);
        out.bytes.insert(out.bytes.end(), layout::EntryTrailer, 0);
        out.entry_ends.push_back(out.bytes.size());
    }
    out.end_offset = out.bytes.size();
    if (with_end_block) out.bytes.insert(out.bytes.end(), layout::DescriptorLength, 0);
    return out;
}

// n bytes that never end in zero and hold every byte value, the seed fixing the pattern.
inline Bytes pattern(std::size_t n, unsigned seed = 1)
{
    Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<unsigned char>(x >> 16);
    }
    if (n > 0 && b[n - 1] == 0) b[n - 1] = 0x5A;
    return b;
}

}  // namespace compose
