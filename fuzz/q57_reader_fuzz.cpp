// Fuzz target for the destination reader: any bytes, walked to the end, each entry's data
// read back through the bounded source. Nothing may read outside the input or crash.
#include <cstddef>
#include <cstdint>

#include "q57/destination_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteSource source = memory_source(data, size);
    DestinationWalk walk;
    begin_walk(walk, source);
    unsigned char chunk[512];
    for (;;) {
        WalkStep step = next_step(walk);
        if (step.kind != StepKind::Entry) {
            // The end of a walk repeats; the text helpers accept every rule and place.
            WalkStep again = next_step(walk);
            if (again.kind != step.kind || again.offset != step.offset) __builtin_trap();
            (void)rule_text(step.rule);
            (void)cut_text(step.cut);
            break;
        }
        const DestinationEntry& e = step.entry;
        if (e.data_offset + e.data_length > size) __builtin_trap();
        for (std::uint64_t done = 0; done < e.data_length; done += sizeof chunk) {
            std::uint64_t left = e.data_length - done;
            std::size_t n = left < sizeof chunk ? static_cast<std::size_t>(left) : sizeof chunk;
            if (!read_source(source, e.data_offset + done, chunk, n)) __builtin_trap();
        }
        (void)trimmed_name(e.descriptor);
    }
    return 0;
}
