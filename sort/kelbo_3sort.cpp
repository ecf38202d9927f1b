// kelbo_3sort: element-wise maximum of several max stat files, sorted ascending.
// Built twice: as the program, and with KELBO_LIBRARY_BUILD defined as a library without main
// whose pieces the tests call directly.
#include "sort/kelbo_3sort.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "common/double_file.h"
#include "common/files.h"
#include "common/heap_array.h"
#include "common/ieee_double.h"

namespace {

// The keys live in the storage of the double arrays they are sorted with.
typedef uint64_t __attribute__((may_alias)) OrderKey;

constexpr int radix_bits = 11;
constexpr int radix_passes = (64 + radix_bits - 1) / radix_bits;
constexpr uint64_t radix_buckets = uint64_t{1} << radix_bits;

// Unsigned key whose order is the numeric order of the (non-NaN) doubles.
uint64_t order_key(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

double value_of_key(uint64_t key)
{
    const uint64_t bits = (key >> 63) != 0 ? key & ~(uint64_t{1} << 63) : ~key;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Least-significant-digit radix sort of keys, ping-ponging with scratch; passes whose digit
// is the same for every key are skipped. The sorted keys end up in keys.
void radix_sort_keys(OrderKey* keys, OrderKey* scratch, int64_t count)
{
    std::vector<int64_t> histogram(radix_passes * radix_buckets, 0);
    for (int64_t i = 0; i < count; ++i)
        for (int pass = 0; pass < radix_passes; ++pass)
            ++histogram[pass * radix_buckets + ((keys[i] >> (pass * radix_bits)) & (radix_buckets - 1))];
    OrderKey* from = keys;
    OrderKey* to = scratch;
    for (int pass = 0; pass < radix_passes; ++pass) {
        int64_t* bucket = &histogram[pass * radix_buckets];
        const int shift = pass * radix_bits;
        if (bucket[(from[0] >> shift) & (radix_buckets - 1)] == count) continue;
        int64_t offset = 0;
        for (uint64_t d = 0; d < radix_buckets; ++d) {
            const int64_t size = bucket[d];
            bucket[d] = offset;
            offset += size;
        }
        for (int64_t i = 0; i < count; ++i) to[bucket[(from[i] >> shift) & (radix_buckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys) std::memcpy(keys, from, static_cast<std::size_t>(count) * sizeof *keys);
}

}  // namespace

int compare_double(const void* first, const void* second)
{
    const double a = *static_cast<const double*>(first);
    const double b = *static_cast<const double*>(second);
    if (a > b) return 1;
    if (a < b) return -1;
    return 0;
}

bool sorts_before(double a, double b)
{
    if (std::isnan(a)) return false;
    return std::isnan(b) || compare_double(&a, &b) < 0;
}

void fold_maximum(double* maxima, const double* values, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) maxima[i] = maxima[i] > values[i] ? maxima[i] : values[i];
}

void sort_ascending(double* values, int64_t count, double* scratch)
{
    // The numbers go through the radix sort as order keys; NaNs keep their bits and their
    // relative order and are put after the numbers.
    static_assert(sizeof(uint64_t) == sizeof(double));
    OrderKey* keys = reinterpret_cast<OrderKey*>(scratch);
    int64_t numbers = 0;
    int64_t nans = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (std::isnan(values[i]))
            values[nans++] = values[i];
        else
            keys[numbers++] = order_key(values[i]);
    }
    if (numbers == 0) return;
    std::memmove(values + numbers, values, static_cast<std::size_t>(nans) * sizeof *values);
    radix_sort_keys(keys, reinterpret_cast<OrderKey*>(values), numbers);
    for (int64_t i = 0; i < numbers; ++i) values[i] = value_of_key(keys[i]);
}

#ifndef KELBO_LIBRARY_BUILD
namespace {

const char usage_text[] =
    "usage:\n"
    "   ./kelbo_3sort [sorted file] [max stat file (chr1)] [max stat file (chr2)] ...\n";

}  // namespace

int main(int argc, char** argv)
{
    ensure_standard_descriptors();
    if (argc < 3) print_usage(usage_text);
    const char* sorted_path = argv[1];
    char** inputs = argv + 2;
    const int input_count = argc - 2;

    const int32_t n = count_double_file(inputs[0]);
    for (int i = 1; i < input_count; ++i)
        if (count_double_file(inputs[i]) != n) fail("Number of sampling has to be the same for all result files\n");

    HeapArray<double> maxima(n, "the maxima array");
    HeapArray<double> buffer(n, "the read buffer");
    std::memset(maxima.data(), 0, static_cast<std::size_t>(n) * sizeof(double));
    for (int i = 0; i < input_count; ++i) {
        read_double_values(inputs[i], n, buffer.data());
        fold_maximum(maxima.data(), buffer.data(), n);
    }
    sort_ascending(maxima.data(), n, buffer.data());

    FILE* out = writefile_atomic(sorted_path);
    write_or_fail(out, maxima.data(), sizeof(double), static_cast<std::size_t>(n), sorted_path);
    commit_or_fail(out, sorted_path);
    return 0;
}
#endif
