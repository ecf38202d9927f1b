// A fixed-size heap array whose failed allocation ends the program with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// Allocates count elements of element_size bytes, 64-byte aligned and uninitialised, or ends the
// program with "Cannot allocate memory for <what>". Large blocks are offered transparent huge
// pages. The block is released with std::free.
void* allocate_array_or_fail(int64_t count, std::size_t element_size, const char* what);

template <class T>
class HeapArray {
public:
    HeapArray() = default;

    // Allocates count elements, uninitialised; what names the array in the failure message.
    HeapArray(int64_t count, const char* what)
        : data_(static_cast<T*>(allocate_array_or_fail(count, sizeof(T), what))), size_(count)
    {
    }

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](int64_t i) { return data_.get()[i]; }
    const T& operator[](int64_t i) const { return data_.get()[i]; }
    int64_t size() const { return size_; }

private:
    struct FreeMemory {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, FreeMemory> data_;
    int64_t size_ = 0;
};
