// A fixed-size heap array whose failed allocation ends the program with a message.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/files.h"

template <class T>
class HeapArray {
public:
    HeapArray() = default;

    // Allocates count elements, 64-byte aligned and uninitialised; what names the array in
    // the failure message. Large arrays are offered transparent huge pages.
    HeapArray(int64_t count, const char* what) : size_(count)
    {
        const std::size_t bytes = static_cast<std::size_t>(count > 0 ? count : 1) * sizeof(T);
        if (count < 0 || static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T) / 2)
            fail("Cannot allocate memory for %s\n", what);
        const std::size_t alignment = bytes >= huge_page ? huge_page : 64;
        const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
        void* memory = std::aligned_alloc(alignment, rounded);
        if (memory == nullptr) fail("Cannot allocate memory for %s\n", what);
        if (rounded >= huge_page) madvise(memory, rounded, MADV_HUGEPAGE);  // only a hint
        data_.reset(static_cast<T*>(memory));
    }

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](int64_t i) { return data_.get()[i]; }
    const T& operator[](int64_t i) const { return data_.get()[i]; }
    int64_t size() const { return size_; }

private:
    static constexpr std::size_t huge_page = std::size_t{2} << 20;
    struct FreeMemory {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, FreeMemory> data_;
    int64_t size_ = 0;
};
