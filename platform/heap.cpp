// The heap: a failed allocation is runtime error 203, never a thrown exception.
#include "heap.h"

#include <cstdlib>

#include "process.h"

void* heap_allocate(std::size_t size, std::source_location where)
{
    check_break();
    void* p = std::malloc(size);
    if (p == nullptr) raise_runtime_error(203, where);
    return p;
}

namespace {
void heap_exhausted() { raise_runtime_error(203); }
}

void install_heap_handler() { std::set_new_handler(heap_exhausted); }
