// Bytes for tests to write and the byte-exact comparison of what came back.
#include <algorithm>
#include <cstdio>

#include "e2e/harness.h"

namespace e2e {
namespace {

// Lays bytes out in lines of 16: offset, hex in two groups of eight, then the printable
// characters. base is added to the printed offsets only, so an excerpt can show its place in the
// whole; hex_dump passes 0 and bytes_equal the start of its window.
std::string hex_dump_at(std::string_view bytes, std::size_t base)
{
    std::string out;
    char buf[16];
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        std::snprintf(buf, sizeof buf, "%08zx ", base + line);
        out += buf;
        for (std::size_t i = 0; i < 16; ++i) {
            if (i == 8) out += ' ';
            if (line + i < bytes.size()) {
                std::snprintf(buf, sizeof buf, " %02x", static_cast<unsigned char>(bytes[line + i]));
                out += buf;
            } else {
                // Three blanks stand for a missing byte, so the text column of a short last line
                // stays aligned.
                out += "   ";
            }
        }
        out += "  |";
        for (std::size_t i = line; i < std::min(line + 16, bytes.size()); ++i) {
            // Through unsigned char, bytes from 0x80 up cannot turn negative where char is signed.
            const auto c = static_cast<unsigned char>(bytes[i]);
            out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.';
        }
        out += "|\n";
    }
    return out;
}

}  // namespace

// Each draw supplies eight bytes, low byte first: n = 10 takes two draws and uses two bytes of the
// second. With one seed, a shorter result is a prefix of a longer one.
std::string random_bytes(std::size_t n, std::uint32_t seed)
{
    // splitmix64: fixed output for a seed, whatever the standard library.
    std::uint64_t state = seed;
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        for (std::size_t j = i; j < std::min(n, i + 8); ++j, z >>= 8)
            out[j] = static_cast<char>(static_cast<unsigned char>(z & 0xff));
    }
    return out;
}

// The last line gets its line end too, so a final "" adds an empty line.
std::string crlf(std::initializer_list<std::string_view> lines)
{
    std::string out;
    for (std::string_view line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::string hex_dump(std::string_view bytes) { return hex_dump_at(bytes, 0); }

::testing::AssertionResult bytes_equal(std::string_view expected, std::string_view actual)
{
    if (expected == actual) return ::testing::AssertionSuccess();
    const std::size_t common = std::min(expected.size(), actual.size());
    // The search stops at the shorter length; when one text begins with the other, the difference
    // is at that length.
    const auto diff = static_cast<std::size_t>(
        std::mismatch(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(common), actual.begin()).first -
        expected.begin());
    // From two lines before the line of the difference.
    const std::size_t line = diff & ~std::size_t{15};
    const std::size_t from = line - std::min<std::size_t>(line, 32);
    const auto window = [&](std::string_view s) {
        // Six lines at most. from never passes the difference, so only an empty text shows
        // "(ends)".
        return from < s.size() ? hex_dump_at(s.substr(from, 96), from) : std::string("(ends)\n");
    };
    return ::testing::AssertionFailure() << "expected " << expected.size() << " bytes, got " << actual.size()
                                         << "; first difference at offset " << diff << "\nexpected:\n"
                                         << window(expected) << "actual:\n"
                                         << window(actual);
}

}  // namespace e2e
