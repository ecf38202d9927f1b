// Merge benchmark: 22 max stat files of 10^6 values each (by default), merged through the
// functions of kelbo_3sort phase by phase (count, merge, sort, write), then by the program itself
// as a user runs it. Also times a plain qsort with compare_double and std::sort on the same
// maxima, for comparison with the sort the program uses.
//
// usage: sort_bench [inputs] [values per input]
// The inputs are written just before they are read, so they come from the page cache: the
// count and merge phases show memory and system-call speed, not the disk's.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/double_file.h"
#include "bench/bench_support.h"
#include "common/files.h"
#include "common/heap_array.h"
#include "sort/kelbo_3sort.h"

namespace {

// Values shaped like max stats of a chromosome: a Gumbel spread around 4, never below 0.
void write_max_stat_file(const std::string& path, int32_t count, std::mt19937_64& generator)
{
    std::uniform_real_distribution<double> uniform(1e-300, 1.0);
    std::vector<double> values(static_cast<std::size_t>(count));
    for (double& v : values) v = std::max(0.0, 4.0 - 0.35 * std::log(-std::log(uniform(generator))));
    FILE* out = writefile(path.c_str());
    write_or_fail(out, values.data(), sizeof(double), values.size(), path.c_str());
    close_written_or_fail(out, path.c_str());
}

void report(const char* phase, double seconds, double megabytes)
{
    if (megabytes > 0.0)
        std::printf("  %-40s %8.3f s  (%7.0f MB/s)\n", phase, seconds, megabytes / seconds);
    else
        std::printf("  %-40s %8.3f s\n", phase, seconds);
}

}  // namespace

int main(int argc, char** argv)
{
    const int input_count = argc > 1 ? std::atoi(argv[1]) : 22;
    const int32_t n = argc > 2 ? std::atoi(argv[2]) : 1000000;
    if (input_count < 1 || n < 1) fail("usage: sort_bench [inputs] [values per input]\n");
    const double input_mb = static_cast<double>(n) * 8.0 / 1e6;

    const std::string dir = bench::make_temp_dir("kelbo_sort_bench");
    std::vector<std::string> inputs;
    std::mt19937_64 generator(20240517);
    for (int i = 0; i < input_count; ++i) {
        inputs.push_back(dir + "/chr" + std::to_string(i + 1) + ".maxstat");
        write_max_stat_file(inputs.back(), n, generator);
    }
    std::printf("kelbo_3sort phases: %d inputs of %d values (%.1f MB each)\n", input_count, n, input_mb);

    auto start = std::chrono::steady_clock::now();
    for (const std::string& input : inputs)
        if (count_double_file(input.c_str()) != n) fail("count mismatch\n");
    const double count_time = bench::seconds_since(start);

    start = std::chrono::steady_clock::now();
    HeapArray<double> maxima(n, "the maxima array");
    HeapArray<double> buffer(n, "the read buffer");
    std::memset(maxima.data(), 0, static_cast<std::size_t>(n) * sizeof(double));
    for (const std::string& input : inputs) {
        read_double_values(input.c_str(), n, buffer.data());
        fold_maximum(maxima.data(), buffer.data(), n);
    }
    const double merge_time = bench::seconds_since(start);

    const std::vector<double> unsorted(maxima.data(), maxima.data() + n);
    start = std::chrono::steady_clock::now();
    sort_ascending(maxima.data(), n, buffer.data());
    const double sort_time = bench::seconds_since(start);

    const std::string sorted_path = dir + "/sorted.bin";
    start = std::chrono::steady_clock::now();
    FILE* out = writefile(sorted_path.c_str());
    write_or_fail(out, maxima.data(), sizeof(double), static_cast<std::size_t>(n), sorted_path.c_str());
    close_written_or_fail(out, sorted_path.c_str());
    const double write_time = bench::seconds_since(start);

    report("count (all inputs)", count_time, input_mb * input_count);
    report("merge (read and fold all inputs)", merge_time, input_mb * input_count);
    report("sort", sort_time, 0.0);
    report("write", write_time, input_mb);
    report("total", count_time + merge_time + sort_time + write_time, 0.0);

    std::vector<double> copy = unsorted;
    start = std::chrono::steady_clock::now();
    std::qsort(copy.data(), copy.size(), sizeof(double), compare_double);
    report("for comparison: qsort(compare_double)", bench::seconds_since(start), 0.0);
    copy = unsorted;
    start = std::chrono::steady_clock::now();
    std::sort(copy.begin(), copy.end());
    report("for comparison: std::sort", bench::seconds_since(start), 0.0);
    if (!std::equal(copy.begin(), copy.end(), maxima.data())) fail("sort_ascending disagrees with std::sort\n");

    std::vector<std::string> command = {KELBO_3SORT, dir + "/sorted_by_program.bin"};
    command.insert(command.end(), inputs.begin(), inputs.end());
    report("the program kelbo_3sort, whole run", bench::time_program(command), 0.0);

    std::filesystem::remove_all(dir);
    return 0;
}
