// The heap: an allocation that cannot be met raises runtime error 203.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <source_location>
#include <string_view>

void* heap_allocate(std::size_t size, std::source_location where = std::source_location::current());

// A cleared record of type T on the heap; never freed.
template <typename T>
T* heap_new(std::source_location where = std::source_location::current())
{
    return new (heap_allocate(sizeof(T), where)) T{};
}

// size bytes aligned to align (a power of two, at most 16), carved from blocks of the heap
// that are taken as needed and never freed: a small record costs no more than its own
// bytes. A large one has an allocation of its own.
void* heap_carve(std::size_t size, std::size_t align, std::source_location where = std::source_location::current());

// A cleared record of type T followed by trailing cleared bytes, carved; never freed.
template <typename T>
T* heap_new_trailing(std::size_t trailing, std::source_location where = std::source_location::current())
{
    void* p = heap_carve(sizeof(T) + trailing, alignof(T), where);
    std::memset(p, 0, sizeof(T) + trailing);
    return new (p) T{};
}

// A copy of text on the heap, at its own length; never freed.
std::string_view heap_text(std::string_view text, std::source_location where = std::source_location::current());

// The new-handler that platform_start sets: every failed operator new raises runtime
// error 203.
void heap_exhausted();
