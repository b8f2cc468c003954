// Destinations byte by byte from offsets written out here, not taken from the program's
// layout: the tests' own statement of the format, against which the converter, the
// reader and q57 are checked. Also what reads a destination back in the tests: its words,
// its descriptors, and its bytes with the clock's part zeroed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace compose {

using Bytes = std::vector<unsigned char>;

inline constexpr std::size_t DescriptorBytes = 44;  // of a descriptor and of the end block
inline constexpr std::size_t PageBytes = 512;
inline constexpr std::size_t TrailerBytes = 4;  // zero bytes after each entry's last page

// Where each field of a descriptor begins. Words are most-significant byte first.
namespace offset {
inline constexpr std::size_t descriptor_length = 0;
inline constexpr std::size_t page_count = 2;
inline constexpr std::size_t page_size = 4;
inline constexpr std::size_t last_page_length = 6;
inline constexpr std::size_t segment_kind = 8;
inline constexpr std::size_t segment_name = 10;  // 12 bytes, blank-filled
inline constexpr std::size_t conversion_date = 22;
inline constexpr std::size_t conversion_time = 24;
inline constexpr std::size_t reserved1 = 26;  // four words
inline constexpr std::size_t source_date = 34;
inline constexpr std::size_t source_time = 36;
inline constexpr std::size_t version = 38;
inline constexpr std::size_t reserved2 = 40;  // two words
}  // namespace offset

struct Source {
    std::string name;                    // the segment_name text: cut to 12, blank-filled
    Bytes data;                          // at least one byte
    std::uint16_t source_date = 0xB949;  // 1992-10-09
    std::uint16_t source_time = 0x03A3;  // 14:35
    std::uint16_t version = 0x0107;      // 1.7
};

struct Destination {
    Bytes bytes;
    std::vector<std::size_t> entry_offsets;  // of each descriptor
    std::vector<std::size_t> entry_ends;     // one past each entry's trailer
    std::size_t end_offset = 0;              // of the end block
};

// Into Bytes or a std::string alike.
template <class Buffer>
void put_word(Buffer& b, std::size_t at, std::uint16_t w)
{
    b[at] = static_cast<typename Buffer::value_type>(w >> 8);
    b[at + 1] = static_cast<typename Buffer::value_type>(w & 0xFF);
}

inline unsigned word_at(std::string_view bytes, std::size_t at)
{
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 8 |
           static_cast<unsigned char>(bytes[at + 1]);
}

inline Bytes descriptor_of(const Source& s, std::uint16_t conversion_date, std::uint16_t conversion_time)
{
    std::size_t pages = (s.data.size() + PageBytes - 1) / PageBytes;
    std::size_t last = s.data.size() - (pages - 1) * PageBytes;
    Bytes d(DescriptorBytes, 0);
    put_word(d, offset::descriptor_length, DescriptorBytes);
    put_word(d, offset::page_count, static_cast<std::uint16_t>(pages));
    put_word(d, offset::page_size, PageBytes);
    put_word(d, offset::last_page_length, static_cast<std::uint16_t>(last + last % 2));
    put_word(d, offset::segment_kind, 6);
    for (std::size_t i = 0; i < 12; ++i)
        d[offset::segment_name + i] = i < s.name.size() ? static_cast<unsigned char>(s.name[i]) : ' ';
    put_word(d, offset::conversion_date, conversion_date);
    put_word(d, offset::conversion_time, conversion_time);
    put_word(d, offset::source_date, s.source_date);
    put_word(d, offset::source_time, s.source_time);
    put_word(d, offset::version, s.version);
    return d;
}

inline Destination destination_of(const std::vector<Source>& sources, bool with_end_block = true,
                                  std::uint16_t conversion_date = 0xB94A,  // 1992-10-10
                                  std::uint16_t conversion_time = 0x0245)  // 09:05
{
    Destination out;
    for (const Source& s : sources) {
        out.entry_offsets.push_back(out.bytes.size());
        Bytes d = descriptor_of(s, conversion_date, conversion_time);
        out.bytes.insert(out.bytes.end(), d.begin(), d.end());
        out.bytes.insert(out.bytes.end(), s.data.begin(), s.data.end());
        if (s.data.size() % 2 != 0) out.bytes.push_back(0);
        out.bytes.insert(out.bytes.end(), TrailerBytes, 0);
        out.entry_ends.push_back(out.bytes.size());
    }
    out.end_offset = out.bytes.size();
    if (with_end_block) out.bytes.insert(out.bytes.end(), DescriptorBytes, 0);
    return out;
}

inline std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }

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

// Where each descriptor of a destination begins, as far as its length words lead.
inline std::vector<std::size_t> descriptor_offsets(std::string_view dest)
{
    std::vector<std::size_t> at;
    for (std::size_t p = 0; p + DescriptorBytes <= dest.size() && word_at(dest, p) == DescriptorBytes;) {
        at.push_back(p);
        p += DescriptorBytes + (word_at(dest, p + offset::page_count) - 1) * PageBytes +
             word_at(dest, p + offset::last_page_length) + TrailerBytes;
    }
    return at;
}

// The destination with the conversion stamp zeroed in the descriptors that start at the
// given offsets, as far as the bytes reach: the rest does not depend on the clock.
inline std::string masked(std::string dest, const std::vector<std::size_t>& descriptors)
{
    for (std::size_t at : descriptors)
        for (std::size_t i = at + offset::conversion_date; i < at + offset::reserved1 && i < dest.size(); ++i)
            dest[i] = '\0';
    return dest;
}

}  // namespace compose
