// Timing helpers shared by the benchmarks.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/files.h"

extern char** environ;

namespace bench {

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fresh directory under /tmp for the benchmark's files.
inline std::string make_temp_dir(const std::string& name)
{
    std::string pattern = "/tmp/" + name + "_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("Cannot create a temporary directory\n");
    return pattern;
}

// Wall time of running the program with the arguments; ends the benchmark if it fails.
inline double time_program(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) fail("Cannot start %s\n", args[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("%s failed\n", args[0]);
    return elapsed;
}

}  // namespace bench
