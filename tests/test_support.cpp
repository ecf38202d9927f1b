/*
 * Implements the shared test helpers. Both runners send the child's output streams to files in a
 * TempDir, read them back after the child ends, and delete them. The python helpers are built on
 * run_program through /bin/sh. The file helpers move raw bytes, and doubles as 8-byte records in
 * native byte order.
 */
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

#include "sampler/batched_sampling.h"

// posix_spawn hands this process's environment to each child.
extern char** environ;

namespace {
std::string slurp_and_remove(const std::string& path)
{
    std::string text = read_text(path);
    std::remove(path.c_str());
    return text;
}

// A child killed by a signal has not exited, so it reports -1.
int decode_status(int raw)
{
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
}  // namespace

CommandResult run_program(const std::vector<std::string>& argv)
{
    TempDir capture;
    const std::string out_path = capture.path("out");
    const std::string err_path = capture.path("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens these on descriptors 1 and 2 before exec, so the test's own streams are
    // untouched.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    // The pointers stay valid because argv outlives the call; the cast only fits posix_spawn's
    // signature.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawn does no PATH search, so argv[0] must be a path such as /bin/sh.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number, not -1, when it fails.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return {-1, "", ""};
    }
    int raw = 0;
    // Output is read only after the child ends, so the files are complete.
    waitpid(pid, &raw, 0);
    return {decode_status(raw), slurp_and_remove(out_path), slurp_and_remove(err_path)};
}

CommandResult run_shell(const std::string& command)
{
    TempDir capture;
    const std::string out_path = capture.path("out");
    const std::string err_path = capture.path("err");
    // The parentheses make the redirections cover the whole line, so for "a; b" both commands'
    // output reaches the files.
    const std::string line = "( " + command + " ) >" + out_path + " 2>" + err_path;
    const int raw = std::system(line.c_str());
    return {decode_status(raw), slurp_and_remove(out_path), slurp_and_remove(err_path)};
}

std::string run_python(const std::string& script)
{
    TempDir dir;
    write_text(dir.path("script.py"), script);
    // exec makes python3's exit status the shell's; the shell finds python3 through PATH.
    CommandResult result = run_program({"/bin/sh", "-c", "exec python3 " + dir.path("script.py")});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

bool python_has_module(const std::string& module)
{
    // The cache lasts for the whole test process, so each module is probed once.
    static std::map<std::string, bool> known;
    const auto found = known.find(module);
    if (found != known.end()) return found->second;
    const bool importable = run_program({"/bin/sh", "-c", "exec python3 -c 'import " + module + "'"}).status == 0;
    known.emplace(module, importable);
    return importable;
}

TempDir::TempDir()
{
    // mkdtemp rewrites the XXXXXX in place, which needs a writable array.
    char pattern[] = "/tmp/kelbo_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    // A constructor cannot return failure, so a missing directory stops the run.
    if (made == nullptr) std::abort();
    dir_ = made;
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string exactly(const std::string& text)
{
    std::string pattern = "^";
    for (char c : text) {
        // For example, "a.b" becomes "^a\.b$".
        if (std::string(".[]{}()\\*+?|^$").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream stream(path, std::ios::binary);
    stream << text;
    if (!stream) ADD_FAILURE() << "cannot write " << path;
}

std::string read_text(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

void write_doubles(const std::string& path, const std::vector<double>& values)
{
    std::ofstream stream(path, std::ios::binary);
    stream.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 8));
    if (!stream) ADD_FAILURE() << "cannot write " << path;
}

std::vector<double> read_doubles(const std::string& path)
{
    const std::string bytes = read_text(path);
    // Bytes past a multiple of 8 are dropped: 20 bytes give 2 values.
    std::vector<double> values(bytes.size() / 8);
    std::copy(bytes.data(), bytes.data() + values.size() * 8, reinterpret_cast<char*>(values.data()));
    return values;
}

bool file_exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

int64_t file_size(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

int64_t ulp_distance(double a, double b)
{
    auto ordered = [](double x) {
        int64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        // Negative bit patterns are flipped so integer order follows numeric order. -0.0 maps to 0
        // like +0.0, and the smallest negative subnormal maps to -1, two ULPs from the smallest
        // positive one.
        return bits < 0 ? INT64_MIN - bits : bits;
    };
    return std::llabs(ordered(a) - ordered(b));
}

void PrintTo(SamplingPath path, std::ostream* out)
{
    *out << sampling_path_name(path);
}
