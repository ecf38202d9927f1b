// The outputs of kelbo_3sort and kelbo_4correct -p/-t take their name only once complete: a
// write that fails, or a run killed while writing, leaves what the name held byte for byte and
// no temporary file behind. A success replaces a symbolic link's target and keeps its mode.
// Existing outputs bind as they bind fopen: one the user may not write is refused, one in a
// folder that takes no new file is written in place.
//
// Writes are made to fail without special rights by a file size limit of one block
// (`ulimit -f 1`): with SIGXFSZ ignored a write past it fails with EFBIG, otherwise the
// program is killed by that signal.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "tests/test_support.h"

namespace {

std::vector<std::string> entries_of(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t permissions_of(const std::string& path)
{
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// A sorted file of 1000 values and 200 p-values: each output is far above one block.
class OutputReplacementTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::vector<double> values;
        for (int i = 0; i < 1000; ++i) values.push_back(i / 100.0);
        write_doubles(sorted, values);
        std::string pvalues;
        for (int i = 1; i <= 200; ++i) pvalues += std::to_string(i / 1000.0) + "\n";
        write_text(pvalues_path, pvalues);
    }

    // The command lines under test, each writing to the given output.
    std::vector<std::string> commands_writing(const std::string& output) const
    {
        return {
            quoted(sort_program) + " " + quoted(output) + " " + quoted(sorted),
            quoted(correct_program) + " -p " + quoted(sorted) + " " + quoted(pvalues_path) + " " + quoted(output),
            quoted(correct_program) + " -t " + quoted(sorted) + " " + quoted(pvalues_path) + " " + quoted(output),
        };
    }

    TempDir dir;
    std::string sort_program = KELBO_3SORT;
    std::string correct_program = KELBO_4CORRECT;
    const std::string sorted = dir.path("sorted");
    const std::string pvalues_path = dir.path("pvalues");
};

}  // namespace

TEST_F(OutputReplacementTest, FailedWriteLeavesTheOldFileAndNoTemporary)
{
    const std::string old = dir.path("old");
    write_text(old, "results that took hours\n");
    const std::vector<std::string> before = entries_of(dir.dir());
    for (const std::string& command : commands_writing(old)) {
        const CommandResult refused = run_shell("ulimit -f 1; trap '' XFSZ; " + command);
        EXPECT_EQ(refused.status, 255) << command;
        EXPECT_EQ(refused.err, "Cannot write to file " + old + "\n") << command;
        const CommandResult killed = run_shell("ulimit -f 1; exec " + command);
        EXPECT_EQ(killed.status, 128 + SIGXFSZ) << command << ": " << killed.err;  // as the shell reports it
        EXPECT_EQ(read_text(old), "results that took hours\n") << command;
        EXPECT_EQ(entries_of(dir.dir()), before) << command;
    }
}

TEST_F(OutputReplacementTest, OutputOverItsOwnInputSurvivesAFailedWrite)
{
    // The sorted file is also the input being sorted, and the p-value file the report's name.
    const std::string sorted_bytes = read_text(sorted), pvalues_text = read_text(pvalues_path);
    const std::vector<std::string> over_inputs = {
        quoted(KELBO_3SORT) + " " + quoted(sorted) + " " + quoted(sorted) + " " + quoted(sorted),
        quoted(KELBO_4CORRECT) + " -p " + quoted(sorted) + " " + quoted(pvalues_path) + " " + quoted(pvalues_path),
    };
    const std::vector<std::string> before = entries_of(dir.dir());
    for (const std::string& command : over_inputs) {
        const CommandResult run = run_shell("ulimit -f 1; trap '' XFSZ; " + command);
        EXPECT_EQ(run.status, 255) << command;
        EXPECT_NE(run.err.find("Cannot write to file "), std::string::npos) << command << ": " << run.err;
        EXPECT_EQ(read_text(sorted), sorted_bytes) << command;
        EXPECT_EQ(read_text(pvalues_path), pvalues_text) << command;
        EXPECT_EQ(entries_of(dir.dir()), before) << command;
    }
}

TEST_F(OutputReplacementTest, SuccessReplacesALinkTargetKeepingItsModeAndLeavesNoTemporary)
{
    std::filesystem::create_directory(dir.path("results"));
    const std::string target = dir.path("results/report"), link = dir.path("report");
    write_text(target, "old\n");
    chmod(target.c_str(), 0640);
    std::filesystem::create_symlink("results/report", link);
    const std::vector<std::string> before = entries_of(dir.dir());
    for (const std::string& command : commands_writing(link)) {
        const CommandResult run = run_shell(command);
        EXPECT_EQ(run.status, 0) << command << ": " << run.err;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << command;
        EXPECT_GT(file_size(target), 4096) << command;
        EXPECT_EQ(permissions_of(target), 0640u) << command;
        EXPECT_EQ(entries_of(dir.dir()), before) << command;
        EXPECT_EQ(entries_of(dir.path("results")), std::vector<std::string>{"report"}) << command;
    }
}

TEST_F(OutputReplacementTest, NewOutputGetsTheModeTheUmaskAllows)
{
    for (const std::string& command : commands_writing(dir.path("new"))) {
        std::filesystem::remove(dir.path("new"));
        const CommandResult run = run_shell("umask 037; " + command);
        EXPECT_EQ(run.status, 0) << command << ": " << run.err;
        EXPECT_EQ(permissions_of(dir.path("new")), 0640u) << command;
    }
}

// Every signal that would end the program while it writes takes the temporary with it, and the
// program still dies of that signal. A signal the user ignores stays ignored: the program goes
// on and completes its output.
TEST(OutputReplacementSignals, EveryTerminatingSignalRemovesTheTemporaryUnlessIgnored)
{
    const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,  SIGBUS,    SIGFPE,
                           SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,  SIGSTKFLT, SIGXCPU,
                           SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSYS, SIGRTMIN, SIGRTMAX};
    for (const int signal_number : signals) {
        SCOPED_TRACE(strsignal(signal_number));
        TempDir dir;
        const std::string output = dir.path("report");
        // The disposition is set here, not inherited: a test run in the background or under
        // nohup starts with some of these signals ignored.
        const auto write_and_signal = [&](void (*disposition)(int)) {
            const struct rlimit no_core {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            std::signal(signal_number, disposition);
            FILE* out = writefile_atomic(output.c_str());
            std::fputs("a report\n", out);
            std::fflush(out);
            if (entries_of(dir.dir()).size() != 1) std::_Exit(3);  // the temporary is there
            std::raise(signal_number);
            commit_or_fail(out, output.c_str());
            std::_Exit(read_text(output) == "a report\n" ? 0 : 4);
        };
        EXPECT_EXIT(write_and_signal(SIG_DFL), testing::KilledBySignal(signal_number), "");
        EXPECT_EQ(entries_of(dir.dir()), std::vector<std::string>{});
        EXPECT_EXIT(write_and_signal(SIG_IGN), testing::ExitedWithCode(0), "");
        EXPECT_EQ(entries_of(dir.dir()), std::vector<std::string>{"report"});
    }
}

// Permissions of an existing output bind as fopen's: a file the user may not write is refused
// and left as it was; a writable file in a folder that takes no new file is written in place.
// The superuser is bound by neither, so as root the programs run as the user nobody.
class OutputPermissionsTest : public OutputReplacementTest {
protected:
    void SetUp() override
    {
        OutputReplacementTest::SetUp();
        if (geteuid() != 0) return;
        const struct passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr || access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "permissions do not bind the superuser, and there is no user nobody or no setpriv to "
                            "run the programs as another user";
        as_other_user = "/usr/bin/setpriv --reuid=" + std::to_string(nobody->pw_uid) +
                        " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups ";
        // The other user reaches the folder, reads the inputs and runs copies of the programs,
        // whatever the umask gave them.
        chmod(dir.dir().c_str(), 0755);
        chmod(sorted.c_str(), 0644);
        chmod(pvalues_path.c_str(), 0644);
        for (std::string* program : {&sort_program, &correct_program}) {
            const std::string copy = dir.path(std::filesystem::path(*program).filename());
            std::filesystem::copy_file(*program, copy);
            chmod(copy.c_str(), 0755);
            *program = copy;
        }
    }

    std::vector<std::string> commands_as_user_writing(const std::string& output) const
    {
        std::vector<std::string> commands = commands_writing(output);
        for (std::string& command : commands) command = as_other_user + command;
        return commands;
    }

    std::string as_other_user;
};

TEST_F(OutputPermissionsTest, OutputTheUserMayNotWriteIsRefused)
{
    std::filesystem::create_directory(dir.path("open"));
    chmod(dir.path("open").c_str(), 0777);
    const std::string old = dir.path("open/protected");
    write_text(old, "results kept safe\n");
    chmod(old.c_str(), 0444);
    for (const std::string& command : commands_as_user_writing(old)) {
        const CommandResult run = run_shell(command);
        EXPECT_EQ(run.status, 255) << command;
        EXPECT_EQ(run.err, "Cannot write to file " + old + "\n") << command;
        EXPECT_EQ(read_text(old), "results kept safe\n") << command;
        EXPECT_EQ(permissions_of(old), 0444u) << command;
        EXPECT_EQ(entries_of(dir.path("open")), std::vector<std::string>{"protected"}) << command;
    }
}

// A folder the user may not write takes no temporary; in a sticky folder (a shared one, /tmp)
// only the owner of the file or of the folder may rename over the file.
TEST_F(OutputPermissionsTest, WritableOutputTheFolderWillNotLetBeReplacedIsWrittenInPlace)
{
    const std::string reference = dir.path("reference");
    for (const mode_t folder_mode : {0555, 01777}) {
        SCOPED_TRACE("folder mode " + std::to_string(folder_mode));
        const std::string folder = dir.path("folder" + std::to_string(folder_mode));
        std::filesystem::create_directory(folder);
        const std::string old = folder + "/report";
        write_text(old, "old\n");
        chmod(old.c_str(), 0666);
        chmod(folder.c_str(), folder_mode);
        const std::vector<std::string> commands = commands_as_user_writing(old);
        const std::vector<std::string> references = commands_writing(reference);
        for (std::size_t i = 0; i < commands.size(); ++i) {
            ASSERT_EQ(run_shell(references[i]).status, 0) << references[i];
            const CommandResult run = run_shell(commands[i]);
            EXPECT_EQ(run.status, 0) << commands[i] << ": " << run.err;
            EXPECT_EQ(read_text(old), read_text(reference)) << commands[i];
            EXPECT_EQ(entries_of(folder), std::vector<std::string>{"report"}) << commands[i];
        }
        chmod(folder.c_str(), 0755);
    }
}
