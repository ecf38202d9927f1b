#include "common/files.h"

#include <sys/stat.h>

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

namespace {

// Large stream buffers keep bulk reads and row-by-row writes near sequential disk speed. The
// C library takes a buffer's size only together with its memory, which must outlive the
// stream: each open stream holds one of these slots until closefile releases it.
constexpr std::size_t stream_buffer_size = std::size_t{1} << 20;

// Plain pointers: the slots must stay valid while exit() flushes streams that are still open.
struct StreamBuffer {
    FILE* stream = nullptr;
    char* memory = nullptr;
};

StreamBuffer stream_buffers[4];

void use_large_buffer(FILE* stream)
{
    for (StreamBuffer& slot : stream_buffers) {
        if (slot.stream != nullptr) continue;
        slot.memory = static_cast<char*>(std::malloc(stream_buffer_size));
        if (slot.memory == nullptr) return;  // the stream keeps its default buffer
        std::setvbuf(stream, slot.memory, _IOFBF, stream_buffer_size);
        slot.stream = stream;
        return;
    }
}

void release_buffer(FILE* stream)
{
    for (StreamBuffer& slot : stream_buffers) {
        if (slot.stream != stream) continue;
        slot.stream = nullptr;
        std::free(slot.memory);
        slot.memory = nullptr;
    }
}

}  // namespace

FILE* readfile(const char* name)
{
    FILE* stream = std::fopen(name, "r");  // 64-bit offsets: built with _FILE_OFFSET_BITS on LP64
    if (stream == nullptr) fail("Cannot read file %s\n", name);
    use_large_buffer(stream);
    return stream;
}

FILE* read_regular_file(const char* name)
{
    FILE* stream = readfile(name);
    struct stat status;
    if (fstat(fileno(stream), &status) != 0) fail("Cannot read file %s\n", name);
    if (!S_ISREG(status.st_mode)) fail("File %s must be a regular file, because it is read twice\n", name);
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

void closefile(FILE* stream)
{
    std::fclose(stream);
    release_buffer(stream);
}

void write_or_fail(FILE* stream, const void* data, std::size_t size, std::size_t count, const char* name)
{
    if (count != 0 && std::fwrite(data, size, count, stream) != count) fail("Cannot write to file %s\n", name);
}

void close_written_or_fail(FILE* stream, const char* name)
{
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    const bool closed = std::fclose(stream) == 0;
    release_buffer(stream);
    if (!flushed || !closed) fail("Cannot write to file %s\n", name);
}

void finish_standard_output()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail("Cannot write to standard output\n");
}
