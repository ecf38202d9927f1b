// An output named after one of the program's own descriptors (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N) goes where the shell pointed that
// descriptor: appended with >>, in order with the shell's own writes, and never renamed over or
// truncated. A closed standard output named as the output is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/prep_files.h"
#include "tests/test_support.h"

namespace {

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// One program run per output kind; OUT in each command stands for the output's name.
struct Program {
    std::string what;
    std::string command;
    std::string says_on_success;  // what the program itself prints on standard output
};

class OutputNamesTest : public testing::Test {
protected:
    void SetUp() override
    {
        write_prep_set(prep, independent_markers(5));
        std::vector<double> ascending;
        for (int i = 0; i < 1000; ++i) ascending.push_back(i / 100.0);
        write_doubles(sorted, ascending);
        std::string pvalues;
        for (int i = 1; i <= 200; ++i) pvalues += std::to_string(i / 1000.0) + "\n";
        write_text(pvalues_path, pvalues);
    }

    std::vector<Program> programs() const
    {
        return {
            {"kelbo_2run", quoted(KELBO_2RUN) + " " + quoted(prep) + " OUT 1000 7",
             ">>> Sampling result file OUT has been successfully created.\n"},
            {"kelbo_3sort", quoted(KELBO_3SORT) + " OUT " + quoted(sorted) + " " + quoted(sorted), ""},
            {"kelbo_4correct -p", quoted(KELBO_4CORRECT) + " -p " + quoted(sorted) + " " + quoted(pvalues_path) + " OUT", ""},
            {"kelbo_4correct -t", quoted(KELBO_4CORRECT) + " -t " + quoted(sorted) + " " + quoted(pvalues_path) + " OUT", ""},
        };
    }

    // What the program writes to a regular file of its own.
    std::string output_of(const Program& program)
    {
        const std::string file = dir.path("reference");
        const CommandResult run = run_shell(with_output(program.command, file));
        EXPECT_EQ(run.status, 0) << run.err;
        return read_text(file);
    }

    static std::string with_output(std::string text, const std::string& name)
    {
        for (std::size_t at = text.find("OUT"); at != std::string::npos; at = text.find("OUT", at + name.size()))
            text.replace(at, 3, name);
        return text;
    }

    TempDir dir;
    const std::string prep = dir.path("chr");
    const std::string sorted = dir.path("sorted");
    const std::string pvalues_path = dir.path("pvalues");
    const std::string log = dir.path("log");
};

TEST_F(OutputNamesTest, OutputGoesWhereTheShellPointedTheDescriptor)
{
    struct Case {
        std::string name;    // the output name given to the program
        std::string before;  // shell text run before the program
        std::string after;   // shell text after the program's command: its redirection, and more
        std::string expected_before, expected_after;
        bool standard_output_in_log;  // whether the program's own success line lands in the log too
    };
    const std::string earlier = "echo EARLIER > " + quoted(log) + "; ";
    const Case cases[] = {
        {"/dev/stdout", earlier, " >> " + quoted(log), "EARLIER\n", "", true},
        {"/dev/stderr", earlier, " 2>> " + quoted(log), "EARLIER\n", "", false},
        {"/dev/fd/1", earlier, " >> " + quoted(log), "EARLIER\n", "", true},
        {"/proc/self/fd/1", earlier, " >> " + quoted(log), "EARLIER\n", "", true},
        {"/proc/thread-self/fd/1", earlier, " >> " + quoted(log), "EARLIER\n", "", true},
        {"/dev/fd/5", earlier, " 5>> " + quoted(log), "EARLIER\n", "", false},
        // Truncated once by the shell; the program writes after the header, the footer follows.
        {"/dev/stdout", "{ echo header; ", "; echo footer; } > " + quoted(log), "header\n", "footer\n", true},
    };
    for (const Program& program : programs()) {
        const std::string output = output_of(program);
        for (const Case& c : cases) {
            SCOPED_TRACE(program.what + " writing " + c.name + c.after);
            const CommandResult run = run_shell(c.before + with_output(program.command, c.name) + c.after);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string says = with_output(program.says_on_success, c.name);
            EXPECT_EQ(read_text(log), c.expected_before + output + (c.standard_output_in_log ? says : "") + c.expected_after);
        }
    }
}

TEST_F(OutputNamesTest, PipeBehindTheNameIsWrittenAsBefore)
{
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.what);
        const std::string output = output_of(program);
        const CommandResult run = run_shell(with_output(program.command, "/dev/stdout") + " | cat");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, output + with_output(program.says_on_success, "/dev/stdout"));
    }
}

TEST_F(OutputNamesTest, ClosedStandardOutputNamedAsTheOutputIsRefused)
{
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.what);
        const CommandResult run = run_shell(with_output(program.command, "/dev/stdout") + " >&-");
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.err, "Cannot write to file /dev/stdout\n");
    }
}

}  // namespace
