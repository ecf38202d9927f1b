// kelbo_2run as a user runs it: arguments, messages, exit status and the max stat file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mathkit/random_stream.h"
#include "tests/prep_files.h"
#include "tests/test_support.h"

// The parent's environment, handed to posix_spawn at the spawn below.
extern char** environ;

namespace {

// The full standard error expected when the argument count is wrong.
const char usage_text[] =
    "usage:\n"
    "   ./kelbo_2run [prep file] [max stat file] [#sampling] [seed]\n"
    "   note: [prep file] has to be the same name you specified when running kelbo_1prep.\n";

// Written into the max stat file before a run that must fail, so the test can check that the file
// is left as it was.
const char earlier_content[] = "values of an earlier run";

CommandResult run_sampler(const std::vector<std::string>& args)
{
    // The sampler binary is argv[0], followed by the arguments as given.
    std::vector<std::string> argv = {KELBO_2RUN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

std::string success_line(const std::string& path)
{
    // Standard output of a successful run, with the max stat path exactly as passed.
    return ">>> Sampling result file " + path + " has been successfully created.\n";
}

// Three markers on a window of two, so that samplings draw more than one value each.
PrepSet window_set()
{
    PrepSet set;
    set.n = 3;
    set.w = 2;
    // Row-major, n rows of w: row 0 is {0, 0}, row 1 is {0, 0.45}, row 2 is {-0.3, 0.6}. Marker j
    // reads columns max(0, w - j) to w - 1, so row 0 uses no column, row 1 uses only its second
    // column (0.45 times stat 1), and row 2 uses both columns. The NaN test depends on this.
    set.coefficients = {0.0, 0.0, 0.0, 0.45, -0.3, 0.6};
    set.deviations = {0.7, 1.3, 0.9};
    return set;
}

// Two markers on a window of one, with scale tables of 1, 0, 0 and 2 sections: every prep file
// has values to read.
PrepSet scaled_set()
{
    PrepSet set;
    set.n = 2;
    set.w = 1;
    set.coefficients = {0.5, 0.25};
    set.deviations = {1.0, 1.0};
    // Tables in order: marker 1 below zero (1 section), marker 1 above zero (0), marker 2 below
    // (0), marker 2 above (2). Each table holds m breakpoints and then m factors, so scale needs 2
    // + 0 + 0 + 4 = 6 values: {-1.0 | 1.2} and {0.5, 1.0 | 1.1, 1.3}.
    set.section_counts = {1, 0, 0, 2};
    set.scale = {-1.0, 1.2, 0.5, 1.0, 1.1, 1.3};
    return set;
}

TEST(SamplerRun, WrongArgumentCountPrintsUsageAndCreatesNothing)
{
    TempDir dir;
    const std::string out = dir.path("max.bin");
    // One argument too few and one too many of the four the usage names. Both must exit before the
    // output is created.
    const std::vector<std::vector<std::string>> argument_lists = {
        {dir.path("chr"), out, "10"},
        {dir.path("chr"), out, "10", "1", "extra"},
    };
    for (const std::vector<std::string>& args : argument_lists) {
        const CommandResult result = run_sampler(args);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, usage_text);
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(file_exists(out)) << args.size() << " arguments";
    }
}

TEST(SamplerRun, FirstMissingPrepFileInReadingOrderIsNamed)
{
    struct MissingCase {
        int markers;
        std::vector<std::string> removed;
        std::string named;
    };
    // Each case removes two files, and the message names the one that comes first in reading
    // order: marker list, window size, coefficients, deviations, section counts, scale.
    const MissingCase cases[] = {
        {3, {".txt_polySNPs", ".txt_wsize"}, ".txt_polySNPs"},
        {3, {".txt_wsize", ".bin_scale"}, ".txt_wsize"},
        {3, {".bin_convec", ".bin_constd"}, ".bin_convec"},
        {3, {".bin_constd", ".txt_nsec"}, ".bin_constd"},
        {3, {".txt_nsec", ".bin_scale"}, ".txt_nsec"},
        {3, {".bin_scale"}, ".bin_scale"},
        {0, {".bin_scale"}, ".bin_scale"},  // every file must open, even with nothing to read
    };
    for (const MissingCase& c : cases) {
        TempDir dir;
        const std::string prefix = dir.path("chr");
        // The zero-marker case needs a set with nothing to read, so it uses
        // independent_markers(0). Every other case uses the three-marker window set.
        write_prep_set(prefix, c.markers == 0 ? independent_markers(0) : window_set());
        for (const std::string& suffix : c.removed) std::remove((prefix + suffix).c_str());
        const std::string out = dir.path("max.bin");
        write_text(out, earlier_content);

        const CommandResult result = run_sampler({prefix, out, "10", "1"});
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, "Cannot read file " + prefix + c.named + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_text(out), earlier_content) << "missing " << c.named;
    }
}

// A 3000-sampling reference with seed 77 sets the expected values. Each shorter run with the same
// seed must equal its prefix, so block boundaries never change the draws.
TEST(SamplerRun, BlocksOfAThousandWithProgressLinesAndOneUnbrokenStream)
{
    TempDir dir;
    const std::string prefix = dir.path("chr");
    write_prep_set(prefix, window_set());
    const std::string reference_path = dir.path("reference.bin");
    ASSERT_EQ(run_sampler({prefix, reference_path, "3000", "77"}).status, 0);
    const std::vector<double> reference = read_doubles(reference_path);
    ASSERT_EQ(reference.size(), 3000u);

    struct BlockCase {
        int samplings;
        std::string progress;
    };
    // As traced by these cases, "Sampling 1000" appears only once N reaches 2000, and "Sampling
    // 2000" only once N reaches 3000. Runs of 1999 or fewer print nothing.
    const BlockCase cases[] = {
        {0, ""},
        {1, ""},
        {1000, ""},
        {1999, ""},
        {2000, "Sampling 1000\n"},
        {2999, "Sampling 1000\n"},
        {3000, "Sampling 1000\nSampling 2000\n"},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE("N = " + std::to_string(c.samplings));
        const std::string out = dir.path("max" + std::to_string(c.samplings) + ".bin");
        const CommandResult result = run_sampler({prefix, out, std::to_string(c.samplings), "77"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, success_line(out));
        EXPECT_EQ(result.err, c.progress);
        // One double of 8 bytes per sampling, and nothing else in the file.
        EXPECT_EQ(file_size(out), 8 * c.samplings);
        EXPECT_EQ(read_doubles(out), std::vector<double>(reference.begin(), reference.begin() + c.samplings));
    }
}

TEST(SamplerRun, SeedIsTakenAsItsThirtyTwoBitPattern)
{
    // One independent marker without scale tables: each max stat is |z| for the next normal
    // value z of the stream seeded with the given bits.
    TempDir dir;
    const std::string prefix = dir.path("chr");
    write_prep_set(prefix, independent_markers(1));
    struct SeedCase {
        std::string argument;
        uint32_t bits;
    };
    // The seed is reduced modulo 2^32: -1 and 4294967295 give the same bits, -2147483648 and
    // 2147483648 match, and "-007" is decimal 7 negated, that is 2^32 - 7 = 4294967289.
    // Surrounding white space and a plus sign are accepted.
    const SeedCase cases[] = {
        {"-1", 4294967295u},         {"4294967295", 4294967295u}, {"-2147483648", 2147483648u},
        {"2147483648", 2147483648u}, {" +17\t", 17u},             {"-007", 4294967289u},
        {"0", 0u},
    };
    constexpr int samplings = 10;
    for (const SeedCase& c : cases) {
        const std::string out = dir.path("max.bin");
        const CommandResult result = run_sampler({prefix, out, std::to_string(samplings), c.argument});
        ASSERT_EQ(result.status, 0) << result.err;
        // With window 0, deviation 1 and no tables, the one statistic is the draw itself, so the
        // expected max stats are the absolute values of the first ten normals.
        RandomStream stream(c.bits);
        std::vector<double> expected(samplings);
        stream.fill_gaussian(expected.data(), samplings);
        for (double& value : expected) value = std::fabs(value);
        EXPECT_EQ(read_doubles(out), expected) << "seed argument '" << c.argument << "'";
    }
}

TEST(SamplerRun, SamplingCountWithSignZerosAndWhiteSpace)
{
    TempDir dir;
    const std::string prefix = dir.path("chr");
    write_prep_set(prefix, window_set());
    struct CountCase {
        std::string argument;
        int64_t bytes;
    };
    // Expected sizes are 8 bytes times the count: " 12 " gives 96, "+5" 40, "0007" 56, and "-0" is
    // zero samplings, giving an empty file.
    for (const CountCase& c : {CountCase{" 12 ", 96}, CountCase{"+5", 40}, CountCase{"0007", 56}, CountCase{"-0", 0}}) {
        const std::string out = dir.path("max.bin");
        const CommandResult result = run_sampler({prefix, out, c.argument, "1"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, success_line(out));
        EXPECT_EQ(file_size(out), c.bytes) << "#sampling '" << c.argument << "'";
    }
}

TEST(SamplerRun, NoMarkersWritePositiveZeros)
{
    TempDir dir;
    const std::string prefix = dir.path("chr");
    write_prep_set(prefix, independent_markers(0));
    const std::string out = dir.path("max.bin");
    // With no markers, each sampling's maximum keeps its starting value of zero. Five samplings
    // give 40 zero bytes, so the sign bit is clear in each.
    const CommandResult result = run_sampler({prefix, out, "5", "3"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, success_line(out));
    EXPECT_EQ(read_text(out), std::string(40, '\0'));
}

// Each input outside what the model admits is refused with one line naming the culprit, status
// 255, and the max stat file of an earlier run left as it was. In the messages, <prep> stands for
// the prep name.
TEST(SamplerRun, RefusedInputsNameTheCulpritAndKeepTheOldFile)
{
    struct RefusedCase {
        std::string what;
        std::string samplings;
        std::string seed;
        // Empty when damage is null.
        std::string damaged;  // suffix of the damaged prep file
        // Rewrites the damaged file. When it is null, the case refuses one of the arguments
        // instead.
        std::function<void(const std::string& path)> damage;  // none: an argument is refused
        std::string message;
    };
    // Builds a damage function that replaces the file with the given text.
    auto text = [](const std::string& content) {
        return [content](const std::string& path) { write_text(path, content); };
    };
    // Builds a damage function that replaces the file with count doubles, fewer than the file
    // needs.
    auto doubles = [](int count) {
        return [count](const std::string& path) { write_doubles(path, std::vector<double>(count, 0.5)); };
    };
    // scaled_set has 2 markers, so 4 section counts are expected, and "1 0 0" is one short.
    // Section counts are numbered from 1, so the x or -2 in third place is count 3. The
    // coefficients need n * w = 2 values and the scale tables 6, so 1 and 5 values are too few.
    const RefusedCase cases[] = {
        {"negative #sampling", "-1", "1", "", nullptr,
         "Number of samplings -1 is out of range: it must lie from 0 to 2147483647\n"},
        {"#sampling beyond 32 bits", "2147483648", "1", "", nullptr,
         "Number of samplings 2147483648 is out of range: it must lie from 0 to 2147483647\n"},
        {"seed beyond 32 bits", "5", "4294967296", "", nullptr,
         "Seed 4294967296 is out of range: it must lie from -2147483648 to 4294967295\n"},
        {"seed below -2^31", "5", "-2147483649", "", nullptr,
         "Seed -2147483649 is out of range: it must lie from -2147483648 to 4294967295\n"},
        {"window size not an integer", "5", "1", ".txt_wsize", text("abc\n"),
         "Window size file <prep>.txt_wsize does not start with an integer window size\n"},
        {"window size file empty", "5", "1", ".txt_wsize", text(""),
         "Window size file <prep>.txt_wsize does not start with an integer window size\n"},
        {"negative window size", "5", "1", ".txt_wsize", text("-1\n"), "Window size -1 in <prep>.txt_wsize is negative\n"},
        {"window size over the bound", "5", "1", ".txt_wsize", text("1073741825\n"),
         "Window size 1073741825 in <prep>.txt_wsize is too large for 2 markers\n"},
        {"too few section counts", "5", "1", ".txt_nsec", text("1 0 0\n"),
         "Section count file <prep>.txt_nsec holds 3 section counts, 4 expected\n"},
        {"section count not an integer", "5", "1", ".txt_nsec", text("1 0 x 2\n"),
         "Section count file <prep>.txt_nsec: section count 3 is not an integer\n"},
        {"negative section count", "5", "1", ".txt_nsec", text("1 0 -2 2\n"),
         "Section count file <prep>.txt_nsec: section count 3 is negative\n"},
        {"short coefficient file", "5", "1", ".bin_convec", doubles(1),
         "File <prep>.bin_convec holds fewer values than the prep file set calls for\n"},
        {"short deviation file", "5", "1", ".bin_constd", doubles(1),
         "File <prep>.bin_constd holds fewer values than the prep file set calls for\n"},
        {"short scale table file", "5", "1", ".bin_scale", doubles(5),
         "File <prep>.bin_scale holds fewer values than the prep file set calls for\n"},
    };
    const PrepSet set = scaled_set();

    TempDir dir;
    const std::string prefix = dir.path("chr");
    const std::string out = dir.path("max.bin");
    write_prep_set(prefix, set);
    // The intact set must succeed first, so each later refusal comes from that case's damage
    // alone.
    ASSERT_EQ(run_sampler({prefix, out, "5", "1"}).status, 0) << "the intact set must run";

    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The set is rewritten before each case, so only one file is damaged at a time.
        write_prep_set(prefix, set);
        if (c.damage) c.damage(prefix + c.damaged);
        write_text(out, earlier_content);

        const CommandResult result = run_sampler({prefix, out, c.samplings, c.seed});
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, "");
        std::string message = c.message;
        // Replaces the one "<prep>" placeholder (6 characters) with the real prefix.
        if (const auto at = message.find("<prep>"); at != std::string::npos) message.replace(at, 6, prefix);
        EXPECT_EQ(result.err, message);
        EXPECT_EQ(read_text(out), earlier_content);
    }
}

TEST(SamplerRun, UnwritableMaxStatFileIsReportedNeverSucceeds)
{
    TempDir dir;
    const std::string prefix = dir.path("chr");
    write_prep_set(prefix, window_set());
    const std::string missing_directory_path = dir.path("no_such_directory/max.bin");
    // Two ways to fail: a path in a missing directory cannot be opened at all, and /dev/full opens
    // but each write fails. Both must give the same message and a nonzero status.
    for (const std::string& out : {missing_directory_path, std::string("/dev/full")}) {
        const CommandResult result = run_sampler({prefix, out, "5", "1"});
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, "Cannot write to file " + out + "\n");
        EXPECT_EQ(result.out, "");
    }
    // The failed open must not have created the directory or the file.
    EXPECT_FALSE(file_exists(missing_directory_path));
}

// Numbers that are not whole numbers in full would otherwise sample a wrong count or share a
// seed with another chromosome.
TEST(SamplerRun, ArgumentsThatAreNotWholeNumbersAreRefused)
{
    TempDir dir;
    const std::string prefix = dir.path("chr");
    write_prep_set(prefix, window_set());
    const std::string out = dir.path("max.bin");
    struct ArgumentCase {
        std::string samplings;
        std::string seed;
        std::string message;
    };
    const auto samplings_message = [](const std::string& text) {
        return "Number of samplings \"" + text + "\" is not a whole number such as 1000000\n";
    };
    const auto seed_message = [](const std::string& text) {
        return "Seed \"" + text + "\" is not a whole number such as 12345\n";
    };
    // Exponents, decimals, hex, inner spaces, a lone sign and empty text are refused. The
    // samplings argument is judged first. A number of the right form but out of range is reported
    // as out of range before the seed's form is checked.
    const ArgumentCase cases[] = {
        {"1e6", "1", samplings_message("1e6")},     {"abc", "1", samplings_message("abc")},
        {"", "1", samplings_message("")},           {"12abc", "1", samplings_message("12abc")},
        {" ", "1", samplings_message(" ")},         {"+", "1", samplings_message("+")},
        {"- 5", "1", samplings_message("- 5")},     {"5.0", "1", samplings_message("5.0")},
        {"0x10", "1", samplings_message("0x10")},   {"1 000", "1", samplings_message("1 000")},
        {"5", "chr1", seed_message("chr1")},        {"5", "", seed_message("")},
        {"5", "1.5", seed_message("1.5")},          {"5", "-", seed_message("-")},
        {"abc", "abc", samplings_message("abc")},  // the number of samplings is judged first
        {"99999999999999999999", "abc",
         "Number of samplings 99999999999999999999 is out of range: it must lie from 0 to 2147483647\n"},
        {"5", "-99999999999999999999",
         "Seed -99999999999999999999 is out of range: it must lie from -2147483648 to 4294967295\n"},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE("'" + c.samplings + "' '" + c.seed + "'");
        write_text(out, earlier_content);
        const CommandResult result = run_sampler({prefix, out, c.samplings, c.seed});
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_text(out), earlier_content);
    }
}

// A NaN that a statistic reads is refused with its place; columns no statistic reads may hold
// anything, and infinities are sampled as before.
TEST(SamplerRun, NanInTheUsedModelIsRefusedWithItsPlace)
{
    TempDir dir;
    const std::string prefix = dir.path("chr");
    const std::string out = dir.path("max.bin");
    const std::string reference = dir.path("reference.bin");
    write_prep_set(prefix, window_set());
    // Reference output of the unchanged window set. A NaN placed where no statistic reads it must
    // reproduce it exactly.
    ASSERT_EQ(run_sampler({prefix, reference, "20", "5"}).status, 0);

    const double nan = std::nan("");
    struct NanCase {
        std::string what;
        std::function<void(PrepSet&)> change;
        std::string message;  // empty: accepted, same values as the unchanged set
    };
    // Coefficient index j * w + k is marker j + 1, column k + 1: index 3 is marker 2, column 2,
    // and index 4 is marker 3, column 1. A negated NaN is refused too. The last case shows that
    // coefficients are checked before deviations.
    const NanCase cases[] = {
        {"row 0, both columns unused", [&](PrepSet& s) { s.coefficients[0] = s.coefficients[1] = nan; }, ""},
        {"row 1, column 1 unused", [&](PrepSet& s) { s.coefficients[2] = nan; }, ""},
        {"row 1, column 2", [&](PrepSet& s) { s.coefficients[3] = nan; },
         "Coefficient file " + prefix + ".bin_convec: the coefficient of marker 2 in column 2 is NaN\n"},
        {"row 2, column 1", [&](PrepSet& s) { s.coefficients[4] = nan; },
         "Coefficient file " + prefix + ".bin_convec: the coefficient of marker 3 in column 1 is NaN\n"},
        {"first deviation", [&](PrepSet& s) { s.deviations[0] = -nan; },
         "Deviation file " + prefix + ".bin_constd: the deviation of marker 1 is NaN\n"},
        {"last deviation", [&](PrepSet& s) { s.deviations[2] = nan; },
         "Deviation file " + prefix + ".bin_constd: the deviation of marker 3 is NaN\n"},
        {"coefficient before deviation", [&](PrepSet& s) { s.deviations[0] = s.coefficients[5] = nan; },
         "Coefficient file " + prefix + ".bin_convec: the coefficient of marker 3 in column 2 is NaN\n"},
    };
    for (const NanCase& c : cases) {
        SCOPED_TRACE(c.what);
        PrepSet set = window_set();
        c.change(set);
        write_prep_set(prefix, set);
        write_text(out, earlier_content);
        const CommandResult result = run_sampler({prefix, out, "20", "5"});
        EXPECT_EQ(result.err, c.message);
        if (c.message.empty()) {
            EXPECT_EQ(result.status, 0);
            // An accepted NaN must change no value: the output matches the reference byte for
            // byte.
            EXPECT_EQ(read_text(out), read_text(reference));
        } else {
            EXPECT_EQ(result.status, 255);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(read_text(out), earlier_content);
        }
    }
}

// A prep file that opens but cannot be read (here a directory) is a read failure, not a fault
// of its content.
TEST(SamplerRun, UnreadablePrepFileIsNamedAsUnreadable)
{
    const char* const suffixes[] = {".txt_polySNPs", ".txt_wsize", ".bin_convec",
                                    ".bin_constd",   ".txt_nsec",  ".bin_scale"};
    // Each of the six prep files is in turn replaced by a directory of the same name.
    for (const std::string suffix : suffixes) {
        SCOPED_TRACE(suffix);
        TempDir dir;
        const std::string prefix = dir.path("chr");
        write_prep_set(prefix, scaled_set());
        std::remove((prefix + suffix).c_str());
        // The directory takes the file's exact path, so the prefix still finds an entry there that
        // cannot be read as data.
        ASSERT_EQ(mkdir((prefix + suffix).c_str(), 0755), 0);
        const std::string out = dir.path("max.bin");
        write_text(out, earlier_content);

        const CommandResult result = run_sampler({prefix, out, "5", "1"});
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, "Cannot read file " + prefix + suffix + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_text(out), earlier_content);
    }
}

// Each finished block is handed to the file before the next progress line: a run stopped there
// keeps it. Standard error is a pipe nobody reads, so the first progress line ends the run
// through SIGPIPE at exactly that point.
TEST(SamplerRun, BlocksBeforeAProgressLineSurviveTheRunsEnd)
{
    TempDir dir;
    const std::string prefix = dir.path("chr");
    write_prep_set(prefix, window_set());
    const std::string reference = dir.path("reference.bin");
    ASSERT_EQ(run_sampler({prefix, reference, "3000", "77"}).status, 0);
    const std::vector<double> all = read_doubles(reference);

    // The read end is closed at once, so the child's first write to standard error gets SIGPIPE.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    close(pipe_ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to /dev/null, so only the progress line on standard error can raise the
    // signal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with an empty signal mask, and SIGPIPE is reset to its default action. A
    // SIGPIPE that the test process ignores or blocks would otherwise let the write fail quietly.
    // sigaddset runs after setsigmask, so the mask stays empty.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string out = dir.path("max.bin");
    std::vector<std::string> argv = {KELBO_2RUN, prefix, out, "3000", "77"};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] must be a usable path to the binary.
    const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Closing the parent's write end leaves the child as the only writer. The spawn result is
    // checked only after the file actions and attributes are released.
    close(pipe_ends[1]);
    ASSERT_EQ(spawned, 0);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);

    // The run must end by SIGPIPE at the first progress line. The file must then hold exactly the
    // first block, the reference's first 1000 values.
    ASSERT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGPIPE) << "status " << raw;
    EXPECT_EQ(read_doubles(out), std::vector<double>(all.begin(), all.begin() + 1000));
}

}  // namespace
