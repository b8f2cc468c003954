// The heap: a failed allocation is runtime error 203, never a thrown exception.
#include "heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "process.h"

void* heap_allocate(std::size_t size, std::source_location where)
{
    check_break();
    void* p = std::malloc(size);
    if (p == nullptr) raise_runtime_error(203, where);
    return p;
}

namespace {

constexpr std::size_t CarveBlock = 64 * 1024;
unsigned char* CarveNext = nullptr;  // the free rest of the current block
std::size_t CarveLeft = 0;

}  // namespace

void* heap_carve(std::size_t size, std::size_t align, std::source_location where)
{
    if (size > CarveBlock / 4) return heap_allocate(size, where);
    std::size_t skip = (align - reinterpret_cast<std::uintptr_t>(CarveNext) % align) % align;
    if (CarveNext == nullptr || skip + size > CarveLeft) {
        // The rest of the old block stays unused: less than a large record.
        CarveNext = static_cast<unsigned char*>(heap_allocate(CarveBlock, where));
        CarveLeft = CarveBlock;
        skip = 0;  // the heap's blocks are aligned for every record
    }
    void* p = CarveNext + skip;
    CarveNext += skip + size;
    CarveLeft -= skip + size;
    return p;
}

std::string_view heap_text(std::string_view text, std::source_location where)
{
    auto* chars = static_cast<char*>(heap_allocate(text.empty() ? 1 : text.size(), where));
    std::memcpy(chars, text.data(), text.size());
    return {chars, text.size()};
}

void heap_exhausted() { raise_runtime_error(203); }
