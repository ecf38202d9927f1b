// Every program started with a standard stream closed: no file it opens may take the stream's
// place, so the files it writes are those of a normal run, and what cannot reach a closed
// standard output is still a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/prep_files.h"
#include "tests/test_support.h"

namespace {

TEST(ClosedStandardStreams, FilesAreThoseOfANormalRun)
{
    TempDir dir;
    const std::string prep = dir.path("chr");
    write_prep_set(prep, independent_markers(4));
    const std::string sorted = dir.path("sorted.bin");
    std::vector<double> ascending(100);
    for (int i = 0; i < 100; ++i) ascending[i] = 0.05 * i;
    write_doubles(sorted, ascending);
    write_text(dir.path("thresholds.txt"), "0.1\n0.05\n");

    struct ProgramCase {
        std::string what;
        std::string command;          // writes the file OUT
        bool writes_file;             // false: compare standard output instead
        int status_stdout_closed;     // a report meant for standard output fails
    };
    const ProgramCase cases[] = {
        // 3000 samplings print two progress lines on standard error.
        {"kelbo_2run", std::string(KELBO_2RUN) + " " + prep + " OUT 3000 9", true, 255},
        {"kelbo_3sort", std::string(KELBO_3SORT) + " OUT " + sorted + " " + sorted, true, 0},
        {"kelbo_4correct -t",
         std::string(KELBO_4CORRECT) + " -t " + sorted + " " + dir.path("thresholds.txt") + " OUT", true, 0},
        {"kelbo_4correct -ip", std::string(KELBO_4CORRECT) + " -ip " + sorted + " 0.5", false, 255},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.path("out");
        std::string command = c.command;
        if (c.writes_file) command.replace(command.find("OUT"), 3, out);
        const CommandResult normal = run_shell(command);
        ASSERT_EQ(normal.status, 0) << normal.err;
        const std::string normal_file = c.writes_file ? read_text(out) : "";
        std::remove(out.c_str());

        const CommandResult stderr_closed = run_shell(command + " 2>&-");
        EXPECT_EQ(stderr_closed.status, 0);
        EXPECT_EQ(stderr_closed.out, normal.out);
        if (c.writes_file) {
            EXPECT_EQ(read_text(out), normal_file);
            std::remove(out.c_str());
        }

        const CommandResult stdout_closed = run_shell(command + " 1>&-");
        EXPECT_EQ(stdout_closed.status, c.status_stdout_closed);
        if (c.writes_file) {
            EXPECT_EQ(read_text(out), normal_file);
        }
        if (c.status_stdout_closed != 0) {
            EXPECT_EQ(stdout_closed.err, normal.err + "Cannot write to standard output\n");
        }
    }
}

}  // namespace
