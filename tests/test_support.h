// Helpers shared by the tests: temporary directories, running programs and python3, and the
// printer of sampling paths.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

enum class SamplingPath;

// Prints a sampling path by its name, in test names and failure messages. Every test file that
// prints one must see this declaration: a file that does not gets GoogleTest's byte printer for
// the enum, and the linker may keep that copy for all files.
void PrintTo(SamplingPath path, std::ostream* out);

struct CommandResult {
    int status;        // exit status, or -1 when the command did not exit normally
    std::string out;   // standard output
    std::string err;   // standard error
};

// Runs argv[0] with the arguments argv[1..] (no shell), capturing both output streams.
CommandResult run_program(const std::vector<std::string>& argv);

// Runs a shell command line, capturing both output streams.
CommandResult run_shell(const std::string& command);

// Runs a python3 script and returns its standard output; fails the test if python3 fails.
std::string run_python(const std::string& script);

// Whether python3 can import the module; asked once per module.
bool python_has_module(const std::string& module);

// Ends the current test as skipped, saying why, when python3 cannot import the module.
#define SKIP_UNLESS_PYTHON_HAS(module)                                                           \
    do {                                                                                         \
        if (!python_has_module(module)) GTEST_SKIP() << "python3 cannot import " module ": not checked"; \
    } while (0)

// A fresh directory under /tmp, removed with its contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

// A regular expression that matches exactly the given text, for death-test messages.
std::string exactly(const std::string& text);

void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
void write_doubles(const std::string& path, const std::vector<double>& values);
std::vector<double> read_doubles(const std::string& path);
bool file_exists(const std::string& path);
int64_t file_size(const std::string& path);

// Distance in units in the last place, for finite doubles.
int64_t ulp_distance(double a, double b);
