/*
 * Counts and reads files of raw doubles: a file is first read through in blocks to learn how many
 * whole values it holds, then read again into the caller's array with one request. Any failure
 * ends the program through fail, which names the file.
 */
#include "common/double_file.h"

#include <cstdio>

#include "common/files.h"
#include "common/ieee_double.h"

int32_t count_double_file_up_to(const char* path, int64_t max_count)
{
    FILE* stream = read_regular_file(path);
    double block[1000];
    int64_t count = 0;
    std::size_t delivered;
    do {
        delivered = std::fread(block, sizeof(double), 1000, stream);
        count += static_cast<int64_t>(delivered);
        if (count > max_count) fail("File %s holds more than %lld values\n", path, static_cast<long long>(max_count));
    } while (delivered == 1000);
    if (std::ferror(stream)) fail("Cannot read file %s\n", path);
    closefile(stream);
    return static_cast<int32_t>(count);
}

int32_t count_double_file(const char* path)
{
    return count_double_file_up_to(path, INT32_MAX);
}

void read_double_values(const char* path, int32_t count, double* destination)
{
    FILE* stream = read_regular_file(path);
    const std::size_t wanted = static_cast<std::size_t>(count);
    // A count of zero reads nothing, so an empty file passes.
    if (wanted != 0 && std::fread(destination, sizeof(double), wanted, stream) != wanted)
        fail("File %s holds fewer values than counted before: it changed while being read\n", path);
    closefile(stream);
}
