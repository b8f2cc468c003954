// Bounded texts: at most N bytes, held with their length, cut silently when longer.
// Positions count from 1. Every name and path of the program is a BoundedString<79>.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

template <int N>
struct BoundedString {
    static_assert(N >= 1 && N <= 255, "a bounded text holds 1 to 255 characters");
    static constexpr int Capacity = N;

    std::uint8_t len = 0;
    char chars[N] = {};

    constexpr BoundedString() = default;
    constexpr BoundedString(std::string_view s) { assign(s); }
    template <int M>
    constexpr BoundedString(const BoundedString<M>& s)
    {
        assign(s.view());
    }

    constexpr void assign(std::string_view s)
    {
        len = static_cast<std::uint8_t>(std::min<std::size_t>(s.size(), N));
        for (int i = 0; i < len; ++i) chars[i] = s[static_cast<std::size_t>(i)];
    }
    constexpr int length() const { return len; }
    constexpr bool empty() const { return len == 0; }
    constexpr std::string_view view() const { return {chars, len}; }
    // 1-based character access; the caller keeps 1 <= i <= length().
    constexpr char at(int i) const { return chars[i - 1]; }

    // Appends what fits; the rest is dropped.
    constexpr void append(std::string_view s)
    {
        for (char c : s) {
            if (len >= N) break;
            chars[len++] = c;
        }
    }
    constexpr void append(char c)
    {
        if (len < N) chars[len++] = c;
    }
};

// A to Z as a to z, every other byte as it stands: the old system's folding of case, for
// parameters and for names compared without case.
inline std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Texts compare byte by byte by unsigned code; a proper prefix orders first.
inline int compare_text(std::string_view a, std::string_view b)
{
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <int N>
bool operator==(const BoundedString<N>& a, std::string_view b)
{
    return a.view() == b;
}

// Substring from index, count characters. An index below 1 counts as 1, an index past the
// end gives the empty text, a negative count counts as 0, the result never passes the end.
inline std::string_view substring(std::string_view s, int index, int count)
{
    if (index < 1) index = 1;
    int length = static_cast<int>(s.size());
    if (index > length || count <= 0) return {};
    count = std::min(count, length - index + 1);
    return s.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

// Position of the first occurrence of needle in s; 0 when there is none or needle is empty.
inline int position(std::string_view needle, std::string_view s)
{
    if (needle.empty()) return 0;
    std::size_t p = s.find(needle);
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

// Inserts text in front of character index of dest; below 1 inserts in front, past the end
// appends; the result is cut to dest's capacity.
template <int N>
void insert_text(std::string_view text, BoundedString<N>& dest, int index)
{
    int length = dest.length();
    index = std::clamp(index, 1, length + 1);
    BoundedString<N> out;
    out.append(dest.view().substr(0, static_cast<std::size_t>(index - 1)));
    out.append(text);
    out.append(dest.view().substr(static_cast<std::size_t>(index - 1)));
    dest = out;
}

// Deletes count characters at index; a count of 0 or less, or an index past the end,
// changes nothing; a count past the end deletes to the end.
template <int N>
void delete_text(BoundedString<N>& s, int index, int count)
{
    int length = s.length();
    if (count <= 0 || index > length) return;
    if (index < 1) {
        count += index - 1;  // the characters before position 1 do not exist
        index = 1;
        if (count <= 0) return;
    }
    count = std::min(count, length - index + 1);
    std::memmove(s.chars + index - 1, s.chars + index - 1 + count,
                 static_cast<std::size_t>(length - index + 1 - count));
    s.len = static_cast<std::uint8_t>(length - count);
}

// Concatenation: at most 255 characters.
inline BoundedString<255> concat(std::string_view a, std::string_view b)
{
    BoundedString<255> out(a);
    out.append(b);
    return out;
}

using Name = BoundedString<79>;
