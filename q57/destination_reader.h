// Reader of the destination layout: walks a destination entry by entry.
//
// The reader takes its bytes from a ByteSource, asks only for bytes inside the source and
// never more than one descriptor or trailer at a time, so it neither loads the file nor
// allocates anything whose size comes from the file. A file is read in order through one
// window of fixed size, so that a walk costs one read for many small entries. Every field
// offset and length comes from layout:: in layout/destination_layout.h, which the writer
// shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "layout/destination_layout.h"
#include "plain_file.h"

// A file read through a window: one read fills it from the first byte asked for on.
struct FileWindow {
    const PlainFile* file = nullptr;
    std::vector<unsigned char> bytes;  // allocated once, when the source is made: at most the file
    std::uint64_t start = 0;           // the file offset of bytes[0]
    std::size_t filled = 0;            // bytes of the file held
};
inline constexpr std::size_t FileWindowBytes = 1024 * 1024;

// Where the bytes come from: bytes the caller holds, or a file read through a window; a
// source with neither delivers nothing. A view the source gives lasts until it is next
// asked. Made by memory_source and file_source.
struct ByteSource {
    const unsigned char* memory = nullptr;  // size bytes, or null
    FileWindow* file = nullptr;             // or this, when memory is null
    std::uint64_t size = 0;
    std::size_t window = 0;  // the most bytes one view is asked to hold
};

// Bytes held by the caller, who keeps them alive while the source is used; never written.
ByteSource memory_source(const unsigned char* data, std::size_t size);
// An open plain file; its size is the one taken when it was opened. The window and the
// file stay alive while the source is used.
ByteSource file_source(FileWindow& window, const PlainFile& file, std::size_t window_bytes = FileWindowBytes);

// A view of exactly count bytes at offset (count at most the source's window); null when
// the range leaves the source or the read fails.
const unsigned char* view_source(const ByteSource& source, std::uint64_t offset, std::size_t count);
// A view of the bytes at offset, as many as the source holds there without reading again,
// at least one and at most count (which is at least one); got says how many. Null as above.
const unsigned char* view_some(const ByteSource& source, std::uint64_t offset, std::size_t count, std::size_t& got);
// Copies count bytes at offset; false when the range leaves the source or the read fails.
bool read_source(const ByteSource& source, std::uint64_t offset, void* buffer, std::size_t count);

// The rules a destination obeys, in the order their bytes come in a descriptor.
enum class LayoutRule : std::uint8_t {
    DescriptorLength,  // descriptor_length is 44
    PageCount,         // page_count is at least 1
    PageSize,          // page_size is 512
    LastPageLength,    // last_page_length is even, 2 to 512
    SegmentKind,       // segment_kind is 6
    Reserved1,         // the four reserved1 words are zero
    Reserved2,         // the two reserved2 words are zero
    EntryTrailer,      // four zero bytes follow each entry's last page
    EndBlock,          // the end block is 44 zero bytes
    NothingAfterEnd,   // the file ends with the end block
};

// Where a file that stops short of its end block stops.
enum class CutPlace : std::uint8_t {
    BeforeEndBlock,  // after a complete entry (or at the start): no end block at all
    InDescriptor,    // inside a descriptor
    InData,          // inside an entry's pages
    InTrailer,       // inside an entry's four trailing zero bytes
    InEndBlock,      // inside the end block
};

struct DestinationEntry {
    std::uint32_t index = 0;         // 1 for the first entry
    std::uint64_t offset = 0;        // of its descriptor
    DescriptorSegment descriptor{};  // words in host order, segment_name as stored
    std::uint64_t data_offset = 0;
    std::uint64_t data_length = 0;  // PageSize * (page_count - 1) + last_page_length
};

enum class StepKind : std::uint8_t {
    Entry,       // a complete entry that keeps every rule
    End,         // the end block, last in the file: the destination is sound
    Broken,      // a rule is broken
    Cut,         // the file ends early: a destination left incomplete
    ReadFailed,  // the source could not deliver bytes it holds
};

struct WalkStep {
    StepKind kind = StepKind::ReadFailed;
    // Entry: the entry. Cut and Broken: the entry being read (its descriptor only when
    // has_descriptor; a break in the descriptor itself leaves the descriptor as read).
    DestinationEntry entry{};
    bool has_descriptor = false;
    LayoutRule rule = LayoutRule::DescriptorLength;  // Broken
    CutPlace cut = CutPlace::BeforeEndBlock;         // Cut
    // Broken: the first byte that breaks the rule. Cut: the end of the file.
    // ReadFailed: where the read began.
    std::uint64_t offset = 0;
    std::uint32_t found = 0;  // Broken: the word or byte found there
};

struct DestinationWalk {
    ByteSource source{};
    std::uint64_t position = 0;          // where the next descriptor or end block starts
    std::uint32_t complete_entries = 0;  // entries returned so far
    DestinationEntry last_complete{};    // the last of them, when complete_entries > 0
    bool finished = false;
    WalkStep final_step{};
};

void begin_walk(DestinationWalk& walk, const ByteSource& source);
// The next entry, or the step that ends the walk, made over whatever step held; once the
// walk has ended, the same step again. Each entry step moves forward by at least one
// entry's length, so a walk ends. A loop over the entries keeps one step for all of them.
void step_walk(DestinationWalk& walk, WalkStep& step);
// The same step as a new value.
WalkStep next_step(DestinationWalk& walk);

// segment_name without the blanks that fill it on the right.
std::string_view trimmed_name(const DescriptorSegment& d);

// Short identifier of a rule ("page_size") and what it demands ("page_size must be 512").
std::string_view rule_identifier(LayoutRule rule);
std::string_view rule_text(LayoutRule rule);
std::string_view cut_text(CutPlace place);
