// Reader of the destination layout: one descriptor or trailer in hand at a time.
#include "destination_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

// ---- sources -----------------------------------------------------------------------------

// Fills the window from offset on, as far as it holds and the file goes.
const unsigned char* view_file(FileWindow& w, std::uint64_t offset, std::size_t count, std::size_t& available)
{
    // Served from the window only when the whole range lies in it. Testing offset < start first
    // keeps the unsigned subtraction from wrapping. With start 0 and 1048576 bytes held, 44 bytes
    // at 1048570 end at 1048614, so the window is filled anew from 1048570 on, not from a multiple
    // of its size.
    if (offset < w.start || offset - w.start + count > w.filled) {
        std::size_t want = w.bytes.size();
        if (w.file->size - offset < want) want = static_cast<std::size_t>(w.file->size - offset);
        w.start = offset;
        // Emptied before the read: after a failure the next request reads again instead of
        // trusting bytes that may be half overwritten.
        w.filled = 0;
        std::size_t got = 0;
        // A file shorter now than when it was opened fails only where it ends.
        if (read_plain_some(*w.file, offset, w.bytes.data(), want, got) != 0 || got < count) return nullptr;
        w.filled = got;
    }
    // Counts from offset to the end of what is held, so it may exceed count; view_some relies on
    // that.
    available = static_cast<std::size_t>(w.start + w.filled - offset);
    return w.bytes.data() + (offset - w.start);
}

// ---- decoding ----------------------------------------------------------------------------

constexpr int Reserved1Words = sizeof(DescriptorSegment::reserved1) / sizeof(std::uint16_t);
constexpr int Reserved2Words = sizeof(DescriptorSegment::reserved2) / sizeof(std::uint16_t);

// Bytes of a descriptor as far as they are present; the rest reads as zero.
struct DescriptorBytes {
    // Zeroed because decoding and word_at look at bytes past have when the file ends early.
    unsigned char b[layout::DescriptorLength] = {};
    int have = 0;
};

// A word of which only the first byte is present does not count as present.
bool has_field(const DescriptorBytes& d, int offset, int width) { return d.have >= offset + width; }

std::uint16_t word_at(const DescriptorBytes& d, int offset)
{
    // High byte first: 0x02 0x00 gives 0x0200, which is 512.
    return static_cast<std::uint16_t>(d.b[offset] << 8 | d.b[offset + 1]);
}

// ---- rules -------------------------------------------------------------------------------

struct WordRule {
    int offset;
    LayoutRule rule;
};

constexpr bool word_keeps(LayoutRule rule, std::uint16_t w)
{
    switch (rule) {
    case LayoutRule::DescriptorLength: return w == layout::DescriptorLength;
    case LayoutRule::PageCount: return w >= 1;
    case LayoutRule::PageSize: return w == layout::PageSize;
    case LayoutRule::LastPageLength: return layout::possible_last_page_length(w);
    case LayoutRule::SegmentKind: return w == layout::SegmentKind;
    default: return w == 0;  // reserved words
    }
}

// The word fields that carry a rule, in the order of their offsets.
constexpr WordRule DescriptorRules[] = {
    {layout::OffDescriptorLength, LayoutRule::DescriptorLength},
    {layout::OffPageCount, LayoutRule::PageCount},
    {layout::OffPageSize, LayoutRule::PageSize},
    {layout::OffLastPageLength, LayoutRule::LastPageLength},
    {layout::OffSegmentKind, LayoutRule::SegmentKind},
    {layout::OffReserved1 + 0, LayoutRule::Reserved1},
    {layout::OffReserved1 + 2, LayoutRule::Reserved1},
    {layout::OffReserved1 + 4, LayoutRule::Reserved1},
    {layout::OffReserved1 + 6, LayoutRule::Reserved1},
    {layout::OffReserved2 + 0, LayoutRule::Reserved2},
    {layout::OffReserved2 + 2, LayoutRule::Reserved2},
};
// Ties the table to the struct: a change in the number of reserved words stops the build until the
// rows are brought into line.
static_assert(Reserved1Words == 4 && Reserved2Words == 2, "one table row per reserved word");

// Whether a whole descriptor keeps every rule: the common case, told field by field without
// the table's walk (the table tells which rule a descriptor breaks).
bool keeps_every_rule(const DescriptorSegment& d)
{
    using R = LayoutRule;
    return word_keeps(R::DescriptorLength, d.descriptor_length) && word_keeps(R::PageCount, d.page_count) &&
           word_keeps(R::PageSize, d.page_size) && word_keeps(R::LastPageLength, d.last_page_length) &&
           word_keeps(R::SegmentKind, d.segment_kind) &&
           word_keeps(R::Reserved1, d.reserved1[0] | d.reserved1[1] | d.reserved1[2] | d.reserved1[3]) &&
           word_keeps(R::Reserved2, d.reserved2[0] | d.reserved2[1]);
}

// A view of count bytes at offset inside the source, straight from the window when it holds
// them; null when the range leaves the source or the read fails.
const unsigned char* held(const ByteSource& source, std::uint64_t offset, std::size_t count)
{
    if (const FileWindow* w = source.file; w != nullptr && offset >= w->start && offset - w->start + count <= w->filled)
        return w->bytes.data() + (offset - w->start);
    return view_source(source, offset, count);
}

// ---- steps -------------------------------------------------------------------------------

// Each of these fills in the step in hand, which next_step returns: the step is built in
// the caller's place, not copied from routine to routine.
void finish(DestinationWalk& walk, const WalkStep& step)
{
    walk.finished = true;
    walk.final_step = step;
}

void broken(DestinationWalk& walk, WalkStep& step, LayoutRule rule, std::uint64_t offset, std::uint32_t found)
{
    step.kind = StepKind::Broken;
    step.rule = rule;
    step.offset = offset;
    step.found = found;
    finish(walk, step);
}

void cut(DestinationWalk& walk, WalkStep& step, CutPlace place)
{
    step.kind = StepKind::Cut;
    step.cut = place;
    step.offset = walk.source.size;
    finish(walk, step);
}

void read_failed(DestinationWalk& walk, WalkStep& step, std::uint64_t offset)
{
    step.kind = StepKind::ReadFailed;
    step.offset = offset;
    finish(walk, step);
}

// The index of the first non-zero byte among count, or count when all are zero.
int first_nonzero(const unsigned char* bytes, int count)
{
    if (count == layout::EntryTrailer) {  // a whole trailer, as a rule zero
        std::uint32_t w;
        static_assert(sizeof w == layout::EntryTrailer);
        std::memcpy(&w, bytes, sizeof w);
        if (w == 0) return count;
    }
    int i = 0;
    while (i < count && bytes[i] == 0) ++i;
    return i;
}

// A block whose first word is zero can only be the end block: all 44 bytes zero, last.
void end_block(DestinationWalk& walk, WalkStep& step, const DescriptorBytes& d)
{
    std::uint64_t at = walk.position;
    int bad = first_nonzero(d.b, d.have);
    if (bad < d.have) return broken(walk, step, LayoutRule::EndBlock, at + static_cast<std::uint64_t>(bad), d.b[bad]);
    if (d.have < layout::DescriptorLength) return cut(walk, step, CutPlace::InEndBlock);
    std::uint64_t after = at + layout::DescriptorLength;
    if (after < walk.source.size) {
        unsigned char next = 0;
        if (!read_source(walk.source, after, &next, 1)) return read_failed(walk, step, after);
        return broken(walk, step, LayoutRule::NothingAfterEnd, after, next);
    }
    step.kind = StepKind::End;
    step.offset = at;
    finish(walk, step);
}

// The entry's pages and its four zero bytes, once the descriptor keeps every rule.
void entry_body(DestinationWalk& walk, WalkStep& step)
{
    const DescriptorSegment& s = step.entry.descriptor;
    std::uint64_t data_length = layout::data_length(s.page_count, s.last_page_length);
    std::uint64_t data_offset = walk.position + layout::DescriptorLength;
    step.entry.data_offset = data_offset;
    step.entry.data_length = data_length;
    std::uint64_t left = walk.source.size - data_offset;
    if (left < data_length) return cut(walk, step, CutPlace::InData);
    left -= data_length;

    std::uint64_t trailer_offset = data_offset + data_length;
    int have = left < layout::EntryTrailer ? static_cast<int>(left) : layout::EntryTrailer;
    // The trailer is checked where it lies, in the window as a rule.
    const unsigned char* trailer = held(walk.source, trailer_offset, static_cast<std::size_t>(have));
    if (trailer == nullptr) return read_failed(walk, step, trailer_offset);
    int bad = first_nonzero(trailer, have);
    if (bad < have)
        return broken(walk, step, LayoutRule::EntryTrailer, trailer_offset + static_cast<std::uint64_t>(bad),
                      trailer[bad]);
    if (have < layout::EntryTrailer) return cut(walk, step, CutPlace::InTrailer);

    step.kind = StepKind::Entry;
    step.offset = walk.position;
    walk.position = layout::next_entry(walk.position, s.page_count, s.last_page_length);
    walk.complete_entries += 1;
    walk.last_complete = step.entry;
}

}  // namespace

// ---- sources -----------------------------------------------------------------------------

ByteSource memory_source(const unsigned char* data, std::size_t size)
{
    // Memory needs no window, so SIZE_MAX lets one view cover any range and read_source copy in a
    // single pass.
    return ByteSource{data, nullptr, size, SIZE_MAX};
}

ByteSource file_source(FileWindow& window, const PlainFile& file, std::size_t window_bytes)
{
    window.file = &file;
    // No more than the file holds: a small file's walk touches no untouched pages. Each
    // read asks for as many bytes as with the whole window.
    window.bytes.assign(static_cast<std::size_t>(std::min<std::uint64_t>(window_bytes, file.size)), 0);
    window.start = 0;
    window.filled = 0;
    return ByteSource{nullptr, &window, file.size, window_bytes};
}

namespace {

// The bytes at offset, at least count of them; available comes in as what the source holds
// from offset on and leaves as what the view holds.
const unsigned char* view(const ByteSource& source, std::uint64_t offset, std::size_t count, std::size_t& available)
{
    // Callers have checked that offset is within the source. The minimum matters where size_t is
    // narrower than the 64-bit size.
    available = static_cast<std::size_t>(std::min<std::uint64_t>(source.size - offset, SIZE_MAX));
    if (source.memory != nullptr) return source.memory + offset;
    if (source.file != nullptr) return view_file(*source.file, offset, count, available);
    return nullptr;
}

}  // namespace

const unsigned char* view_some(const ByteSource& source, std::uint64_t offset, std::size_t count, std::size_t& got)
{
    got = 0;
    if (offset >= source.size || count == 0) return nullptr;
    std::size_t available = 0;
    // Asks for one byte, not count, so that the rest of the window is handed out before a new
    // read. With 10 bytes left in it and count 100, got is 10, and the next call, 10 bytes further
    // on, refills.
    const unsigned char* p = view(source, offset, 1, available);
    if (p != nullptr) got = std::min(count, available);
    return p;
}

const unsigned char* view_source(const ByteSource& source, std::uint64_t offset, std::size_t count)
{
    // Gives an empty view an address of its own, since null means failure.
    static const unsigned char nothing = 0;
    // Subtracting only after offset is known to be within the source avoids an offset + count that
    // could overflow. A count above the window could never be held at once, so it is refused.
    if (offset > source.size || count > source.size - offset || count > source.window) return nullptr;
    if (count == 0) return &nothing;
    std::size_t available = 0;
    return view(source, offset, count, available);
}

bool read_source(const ByteSource& source, std::uint64_t offset, void* buffer, std::size_t count)
{
    // The range is checked as a whole before anything is copied; a read that fails later can still
    // leave the buffer partly filled.
    if (offset > source.size || count > source.size - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        // Ranges larger than the window go in pieces: 2.5 MiB through a 1 MiB window takes three
        // passes. Each piece is copied at once because the next view may overwrite it.
        std::size_t n = std::min(count, source.window);
        const unsigned char* p = view_source(source, offset, n);
        if (p == nullptr) return false;
        std::memcpy(out, p, n);
        out += n;
        offset += n;
        count -= n;
    }
    return true;
}

// ---- the walk ----------------------------------------------------------------------------

void begin_walk(DestinationWalk& walk, const ByteSource& source)
{
    // Clears the finished flag and the counters too, so a walk can be used again for another
    // source.
    walk = DestinationWalk{};
    walk.source = source;
}

namespace {

// The step after walk.position, into step.
void walk_on(DestinationWalk& walk, WalkStep& step)
{
    step.entry.index = walk.complete_entries + 1;
    step.entry.offset = walk.position;
    std::uint64_t left = walk.source.size - walk.position;
    if (left == 0) return cut(walk, step, CutPlace::BeforeEndBlock);

    // A whole descriptor is decoded where it lies; one that breaks a rule, or is cut, is
    // looked at word by word below.
    if (left >= layout::DescriptorLength) {
        const unsigned char* at = held(walk.source, walk.position, layout::DescriptorLength);
        if (at == nullptr) return read_failed(walk, step, walk.position);
        decode_descriptor_at(at, step.entry.descriptor);
        if (keeps_every_rule(step.entry.descriptor)) {
            step.has_descriptor = true;
            return entry_body(walk, step);
        }
    }
    DescriptorBytes d;
    d.have = left < layout::DescriptorLength ? static_cast<int>(left) : layout::DescriptorLength;
    if (!read_source(walk.source, walk.position, d.b, static_cast<std::size_t>(d.have)))
        return read_failed(walk, step, walk.position);
    decode_descriptor(d.b, step.entry.descriptor);

    // A zero first word means the end block; a byte not in the file reads as zero here.
    if (word_at(d, layout::OffDescriptorLength) == 0) return end_block(walk, step, d);

    for (const WordRule& r : DescriptorRules) {
        if (!has_field(d, r.offset, 2)) break;
        std::uint16_t w = word_at(d, r.offset);
        if (!word_keeps(r.rule, w))
            return broken(walk, step, r.rule, walk.position + static_cast<std::uint64_t>(r.offset), w);
    }
    if (d.have < layout::DescriptorLength) return cut(walk, step, CutPlace::InDescriptor);
    step.has_descriptor = true;
    return entry_body(walk, step);
}

// What a step holds before the walk fills it in. Assigned, not made afresh: a new step is
// cleared with a string instruction whose start-up costs more than the rest of a small
// entry's step.
constexpr WalkStep BlankStep{};

}  // namespace

void step_walk(DestinationWalk& walk, WalkStep& step)
{
    if (walk.finished) {
        step = walk.final_step;
        return;
    }
    step = BlankStep;
    walk_on(walk, step);
}

WalkStep next_step(DestinationWalk& walk)
{
    WalkStep step;
    step_walk(walk, step);
    return step;
}

// ---- texts -------------------------------------------------------------------------------

std::string_view trimmed_name(const DescriptorSegment& d)
{
    // Only blanks on the right go: "AB C  " gives "AB C", and a name of blanks alone gives an
    // empty view. The view points into d and must not outlive it.
    std::size_t n = layout::NameLength;
    while (n > 0 && d.segment_name[n - 1] == ' ') --n;
    return {d.segment_name, n};
}

namespace {

struct RuleTexts {
    std::string_view identifier;
    std::string_view demand;
};
// One row per LayoutRule, in the enumeration's order.
constexpr RuleTexts Rules[] = {
    {"descriptor_length", "descriptor_length must be 44"},
    {"page_count", "page_count must be at least 1"},
    {"page_size", "page_size must be 512"},
    {"last_page_length", "last_page_length must be even, from 2 to 512"},
    {"segment_kind", "segment_kind must be 6"},
    {"reserved1", "the reserved1 words must be zero"},
    {"reserved2", "the reserved2 words must be zero"},
    {"entry_trailer", "four zero bytes must follow each entry's last page"},
    {"end_block", "the end block must be 44 zero bytes"},
    {"nothing_after_end", "nothing may follow the end block"},
};
// Catches a missing or extra row, but not two rows exchanged; the order must be kept by hand.
static_assert(std::size(Rules) == static_cast<std::size_t>(LayoutRule::NothingAfterEnd) + 1);

}  // namespace

// The enumerator's value is the row number: NothingAfterEnd is 9 and picks the tenth row.
std::string_view rule_identifier(LayoutRule rule) { return Rules[static_cast<std::size_t>(rule)].identifier; }

std::string_view rule_text(LayoutRule rule) { return Rules[static_cast<std::size_t>(rule)].demand; }

std::string_view cut_text(CutPlace place)
{
    // Without a default case, a compiler can warn when a new CutPlace has no text.
    switch (place) {
    case CutPlace::BeforeEndBlock: return "the end block is missing";
    case CutPlace::InDescriptor: return "the file ends inside a descriptor";
    case CutPlace::InData: return "the file ends inside an entry's pages";
    case CutPlace::InTrailer: return "the file ends inside an entry's trailing zero bytes";
    case CutPlace::InEndBlock: return "the file ends inside the end block";
    }
    // Reached only by a value that is none of the enumerators.
    return "the file ends early";
}
