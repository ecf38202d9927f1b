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

// Closes the stream and frees the buffer it held; whether fclose succeeded. The slot is found
// while the stream is still open, since a closed stream's pointer must not be used.
bool close_stream(FILE* stream)
{
    char* memory = nullptr;
    for (StreamBuffer& slot : stream_buffers) {
        if (slot.stream != stream) continue;
        memory = slot.memory;
        slot = StreamBuffer{};
    }
    const bool closed = std::fclose(stream) == 0;
    std::free(memory);
    return closed;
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

namespace {

// ---- names of outputs ------------------------------------------------------------------

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where the symbolic link at path leads, a relative link read from the directory holding it;
// false when path is no link or the link cannot be read.
bool follow_link(const std::string& path, std::string* next)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    char link[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), link, sizeof link);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof link)) return false;
    const std::string text(link, static_cast<std::size_t>(length));
    *next = text.front() == '/' ? text : directory_of(path) + text;
    return true;
}

// Symbolic links followed in a row before a name counts as unresolvable, as the kernel counts.
constexpr int most_links = 40;

// The file a name finally refers to: symbolic links followed one by one. A link that cannot
// be read stands for itself.
std::string link_target(const char* name)
{
    std::string path = name;
    int links = 0;
    while (links < most_links && follow_link(path, &path)) ++links;
    return path;
}

// Whether the folder is one of this process's own descriptor folders: /proc/self/fd (which
// /dev/fd leads to) or /proc/thread-self/fd.
bool own_descriptor_folder(const std::string& folder)
{
    char resolved[PATH_MAX];
    if (realpath(folder.empty() ? "." : folder.c_str(), resolved) == nullptr) return false;
    for (const char* own_folder : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        char own[PATH_MAX];
        if (realpath(own_folder, own) != nullptr && std::strcmp(resolved, own) == 0) return true;
    }
    return false;
}

// Whether path is an entry of one of this process's own descriptor folders; gives its
// descriptor number, written as the folder lists it (no sign, no leading zero).
bool own_descriptor_entry(const std::string& path, int* descriptor)
{
    const std::string folder = directory_of(path);
    const std::string number = path.substr(folder.size());
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos ||
        (number.size() > 1 && number.front() == '0'))
        return false;
    if (!own_descriptor_folder(folder)) return false;
    *descriptor = std::atoi(number.c_str());
    return true;
}

// The descriptor of this process that a name stands for, directly (/proc/self/fd/N) or
// through links (/dev/stdout, /dev/stderr, /dev/fd/N); -1 for any other name.
int own_descriptor_named(const char* name)
{
    std::string path = name;
    for (int links = 0; links <= most_links; ++links) {
        int descriptor = -1;
        if (own_descriptor_entry(path, &descriptor)) return descriptor;
        if (!follow_link(path, &path)) return -1;
    }
    return -1;
}

// A stream writing through a copy of one of the program's own descriptors: the output goes
// where the caller pointed that descriptor, at its offset (at the end when it appends) and in
// order with what the caller writes there, and nothing is reopened, truncated or renamed. A
// descriptor not open for writing (a closed standard stream stands in as a read-only
// /dev/null) is refused.
FILE* stream_through_descriptor(int descriptor, const char* name)
{
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) fail("Cannot write to file %s\n", name);
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) fail("Cannot write to file %s\n", name);
    FILE* stream = fdopen(copy, "w");
    if (stream == nullptr) fail("Cannot write to file %s\n", name);
    use_large_buffer(stream);
    return stream;
}

// Creates or truncates the named file itself.
FILE* open_for_writing(const char* name)
{
    FILE* stream = std::fopen(name, "w");
    if (stream == nullptr) fail("Cannot write to file %s\n", name);
    use_large_buffer(stream);
    return stream;
}

}  // namespace

FILE* writefile(const char* name)
{
    const int descriptor = own_descriptor_named(name);
    if (descriptor >= 0) return stream_through_descriptor(descriptor, name);
    return open_for_writing(name);
}

void print_usage(const char* usage_text)
{
    std::fputs(usage_text, stderr);
    std::exit(-1);
}

void closefile(FILE* stream)
{
    close_stream(stream);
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
    const bool closed = close_stream(stream);
    return written && closed;
}

}  // namespace

void close_written_or_fail(FILE* stream, const char* name)
{
    if (!flush_and_close(stream, false)) fail("Cannot write to file %s\n", name);
}

namespace {

// Every signal that ends the process unless caught, the real-time ones included.
sigset_t terminating_signals()
{
    static constexpr int standard[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                       SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                       SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS};
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal_number : standard) sigaddset(&signals, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&signals, signal_number);
    return signals;
}

// A killed run takes its temporary with it, then dies of the same signal.
extern "C" void remove_temporary_and_die(int signal_number)
{
    if (temporary_exists != 0) unlink(temporary_name);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);  // delivered once the handler returns, as the signal is held till then
}

// Signals that a user ignores (nohup, trap '' XFSZ) stay ignored.
void remove_temporary_on_terminating_signals()
{
    const sigset_t signals = terminating_signals();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&signals, signal_number) != 1) continue;
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_temporary_and_die;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

// Holds the terminating signals back while the temporary and its flag change together.
class TerminatingSignalsHeld {
public:
    TerminatingSignalsHeld()
    {
        const sigset_t held = terminating_signals();
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~TerminatingSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    TerminatingSignalsHeld(const TerminatingSignalsHeld&) = delete;
    TerminatingSignalsHeld& operator=(const TerminatingSignalsHeld&) = delete;

private:
    sigset_t before_;
};

FILE* temporary_stream = nullptr;
std::string temporary_target;  // the name the temporary takes once complete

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

// Whether a folder with the sticky bit (a shared folder, /tmp) keeps this process from renaming
// over the file: only the owner of the file or of the folder, or the superuser, may.
bool sticky_folder_forbids_replacing(const std::string& target, const struct stat& file)
{
    const std::string folder_name = directory_of(target);
    struct stat folder;
    if (stat(folder_name.empty() ? "." : folder_name.c_str(), &folder) != 0) return false;
    const uid_t user = geteuid();
    return (folder.st_mode & S_ISVTX) != 0 && user != 0 && file.st_uid != user && folder.st_uid != user;
}

// Whether the program may write the existing file, as opening it for writing tells (its
// permissions, a read-only file system); the file is left as it is.
bool may_write(const char* name)
{
    const int descriptor = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return false;
    close(descriptor);
    return true;
}

// Where a name's output goes when written under a temporary name, with the permissions fopen
// would have left it; false for outputs written directly: devices, pipes, directories, names
// that cannot be looked at, links whose target has no name of its own (a deleted file reached
// through /proc), and files that a sticky folder keeps from being renamed over. An existing
// file the program may not write is refused, as fopen refuses it.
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
    if (!may_write(name)) fail("Cannot write to file %s\n", name);
    *target = link_target(name);
    struct stat target_info;
    if (stat(target->c_str(), &target_info) != 0 || !same_file(info, target_info)) return false;
    if (sticky_folder_forbids_replacing(*target, target_info)) return false;
    *mode = info.st_mode & 07777;
    return true;
}

// Creates the temporary beside the target; -1 with errno set when the folder cannot take it.
int create_temporary(const std::string& target)
{
    const std::string pattern = directory_of(target) + ".kelbo-XXXXXX";
    if (pattern.size() >= sizeof temporary_name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(temporary_name, pattern.c_str(), pattern.size() + 1);
    remove_temporary_on_terminating_signals();
    const TerminatingSignalsHeld held;
    const int descriptor = mkstemp(temporary_name);
    if (descriptor >= 0) temporary_exists = 1;
    return descriptor;
}

}  // namespace

FILE* writefile_atomic(const char* name)
{
    std::string target;
    mode_t mode = 0;
    const int own_descriptor = own_descriptor_named(name);
    if (own_descriptor >= 0) return stream_through_descriptor(own_descriptor, name);
    if (!replaceable_target(name, &target, &mode)) return open_for_writing(name);

    const int descriptor = create_temporary(target);
    // A folder that takes no new file still lets an existing file be written in place (a name
    // that does not exist is then refused by the opening itself).
    if (descriptor < 0 && (errno == EACCES || errno == EPERM)) return open_for_writing(name);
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
    const TerminatingSignalsHeld held;
    if (std::rename(temporary_name, temporary_target.c_str()) != 0) fail("Cannot write to file %s\n", name);
    temporary_exists = 0;
}

void finish_standard_output()
{
    if (!flushed_cleanly(stdout)) fail("Cannot write to standard output\n");
}
