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

// A copy of text on the heap, at its own length; never freed.
std::string_view heap_text(std::string_view text, std::source_location where = std::source_location::current());

// The new-handler that platform_start sets: every failed operator new raises runtime
// error 203.
void heap_exhausted();
