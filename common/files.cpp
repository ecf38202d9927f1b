#include "common/files.h"

#include <cstdarg>
#include <cstdlib>

void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(-1);
}

// Large stream buffers keep bulk reads and row-by-row writes near sequential disk speed.
static void use_large_buffer(FILE* stream)
{
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 20);
}

FILE* readfile(const char* name)
{
    FILE* stream = std::fopen(name, "r");  // 64-bit offsets: built with _FILE_OFFSET_BITS on LP64
    if (stream == nullptr) fail("Cannot read file %s\n", name);
    use_large_buffer(stream);
    return stream;
}

FILE* writefile(const char* name)
{
    FILE* stream = std::fopen(name, "w");
    if (stream == nullptr) fail("Cannot write to file %s\n", name);
    use_large_buffer(stream);
    return stream;
}

void print_usage(const char* usage_text)
{
    std::fputs(usage_text, stderr);
    std::exit(-1);
}

void write_or_fail(FILE* stream, const void* data, std::size_t size, std::size_t count, const char* name)
{
    if (count != 0 && std::fwrite(data, size, count, stream) != count) fail("Cannot write to file %s\n", name);
}

void check_stream_or_fail(FILE* stream, const char* name)
{
    if (std::ferror(stream)) fail("Cannot write to file %s\n", name);
}

void close_written_or_fail(FILE* stream, const char* name)
{
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    const bool closed = std::fclose(stream) == 0;
    if (!flushed || !closed) fail("Cannot write to file %s\n", name);
}

void finish_standard_output()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail("Cannot write to standard output\n");
}
