#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// ---- the output written under a temporary name --------------------------------------------
// Plain storage: the signal handler reads the flag and the name, so neither may move or free.
volatile std::sig_atomic_t temporary_exists = 0;
char temporary_name[PATH_MAX];

void remove_temporary()
{
    if (temporary_exists == 0) return;
    unlink(temporary_name);
    temporary_exists = 0;
}

}  // namespace

void ensure_standard_descriptors()
{
    // Descriptors are checked in ascending order, so all lower ones are open and open() hands
    // out exactly the closed one. A read-only descriptor makes every write to it fail, so
    // output meant for a closed standard stream is still reported where it is checked.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        if (open("/dev/null", O_RDONLY) != descriptor) fail("Cannot read file /dev/null\n");
    }
}

void fail(const char* format, ...)
{
    remove_temporary();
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

// Whether everything the stream held reached the file, now and in every write before.
bool flushed_cleanly(FILE* stream)
{
    return std::fflush(stream) == 0 && !std::ferror(stream);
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

void flush_or_fail(FILE* stream, const char* name)
{
    if (!flushed_cleanly(stream)) fail("Cannot write to file %s\n", name);
}

namespace {

// Flushes and closes a written stream, first making its data durable when asked; false when
// any of it failed (the stream is closed either way).
bool flush_and_close(FILE* stream, bool sync_to_disk)
{
    bool written = flushed_cleanly(stream);
    if (written && sync_to_disk) written = fsync(fileno(stream)) == 0;
    const bool closed = std::fclose(stream) == 0;
    release_buffer(stream);
    return written && closed;
}

}  // namespace

void close_written_or_fail(FILE* stream, const char* name)
{
    if (!flush_and_close(stream, false)) fail("Cannot write to file %s\n", name);
}

namespace {

constexpr int kill_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// A killed run takes its temporary with it, then dies of the same signal.
extern "C" void remove_temporary_and_die(int signal_number)
{
    if (temporary_exists != 0) unlink(temporary_name);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);  // delivered once the handler returns, as the signal is held till then
}

// Signals that a user ignores (nohup, trap '' XFSZ) stay ignored.
void remove_temporary_on_kill_signals()
{
    for (int signal_number : kill_signals) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_temporary_and_die;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

// Holds the kill signals back while the temporary and its flag change together.
class KillSignalsHeld {
public:
    KillSignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : kill_signals) sigaddset(&held, signal_number);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~KillSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    KillSignalsHeld(const KillSignalsHeld&) = delete;
    KillSignalsHeld& operator=(const KillSignalsHeld&) = delete;

private:
    sigset_t before_;
};

FILE* temporary_stream = nullptr;
std::string temporary_target;  // the name the temporary takes once complete

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a name finally refers to: symbolic links followed one by one, a relative link read
// from the directory holding it. A link that cannot be read stands for itself.
std::string link_target(const char* name)
{
    std::string path = name;
    for (int links = 0; links < 40; ++links) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        char link[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), link, sizeof link);
        if (length <= 0 || length == static_cast<ssize_t>(sizeof link)) return path;
        const std::string text(link, static_cast<std::size_t>(length));
        path = text.front() == '/' ? text : directory_of(path) + text;
    }
    return path;
}

mode_t mode_of_new_files()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where a name's output goes when written under a temporary name, with the permissions fopen
// would have left it; false for outputs written directly: devices, pipes, directories, names
// that cannot be looked at, and links whose target has no name of its own (a deleted file
// reached through /proc).
bool replaceable_target(const char* name, std::string* target, mode_t* mode)
{
    struct stat info;
    if (stat(name, &info) != 0) {
        if (errno != ENOENT) return false;
        *target = link_target(name);
        *mode = mode_of_new_files();
        return true;
    }
    if (!S_ISREG(info.st_mode)) return false;
    *target = link_target(name);
    struct stat target_info;
    if (stat(target->c_str(), &target_info) != 0 || !same_file(info, target_info)) return false;
    *mode = info.st_mode & 07777;
    return true;
}

}  // namespace

FILE* writefile_atomic(const char* name)
{
    std::string target;
    mode_t mode = 0;
    if (!replaceable_target(name, &target, &mode)) return writefile(name);

    const std::string pattern = directory_of(target) + ".kelbo-XXXXXX";
    if (pattern.size() >= sizeof temporary_name) fail("Cannot write to file %s\n", name);
    std::memcpy(temporary_name, pattern.c_str(), pattern.size() + 1);
    remove_temporary_on_kill_signals();
    int descriptor = -1;
    {
        const KillSignalsHeld held;
        descriptor = mkstemp(temporary_name);
        if (descriptor >= 0) temporary_exists = 1;
    }
    if (descriptor < 0) fail("Cannot write to file %s\n", name);
    if (fchmod(descriptor, mode) != 0) fail("Cannot write to file %s\n", name);
    FILE* stream = fdopen(descriptor, "w");
    if (stream == nullptr) fail("Cannot write to file %s\n", name);
    use_large_buffer(stream);
    temporary_stream = stream;
    temporary_target = target;
    return stream;
}

void commit_or_fail(FILE* stream, const char* name)
{
    if (stream != temporary_stream) {
        close_written_or_fail(stream, name);
        return;
    }
    temporary_stream = nullptr;
    if (!flush_and_close(stream, true)) fail("Cannot write to file %s\n", name);
    const KillSignalsHeld held;
    if (std::rename(temporary_name, temporary_target.c_str()) != 0) fail("Cannot write to file %s\n", name);
    temporary_exists = 0;
}

void finish_standard_output()
{
    if (!flushed_cleanly(stdout)) fail("Cannot write to standard output\n");
}
