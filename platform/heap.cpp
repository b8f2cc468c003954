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

std::string_view heap_text(std::string_view text, std::source_location where)
{
    auto* chars = static_cast<char*>(heap_allocate(text.empty() ? 1 : text.size(), where));
    std::memcpy(chars, text.data(), text.size());
    return {chars, text.size()};
}

void heap_exhausted() { raise_runtime_error(203); }
