/*
 * Allocates aligned, uninitialised blocks for HeapArray, ending the program on a bad count.
 */
#include "common/heap_array.h"

#include <sys/mman.h>

#include "common/files.h"

void* allocate_array_or_fail(int64_t count, std::size_t element_size, const char* what)
{
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    // Halving the limit leaves room for the round-up below, so neither bytes nor rounded can
    // overflow.
    if (count < 0 || static_cast<uint64_t>(count) > SIZE_MAX / element_size / 2)
        fail("Cannot allocate memory for %s\n", what);
    // A count of zero still takes one element, so the block is never empty.
    const std::size_t bytes = static_cast<std::size_t>(count > 0 ? count : 1) * element_size;
    const std::size_t alignment = bytes >= huge_page ? huge_page : 64;
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128.
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* memory = std::aligned_alloc(alignment, rounded);
    if (memory == nullptr) fail("Cannot allocate memory for %s\n", what);
    if (rounded >= huge_page) madvise(memory, rounded, MADV_HUGEPAGE);  // only a hint
    return memory;
}
