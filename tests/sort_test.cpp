// kelbo_3sort: element-wise maxima of the max stat files, sorted ascending, and its refusals.
#include "sort/kelbo_3sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

const double infinity = std::numeric_limits<double>::infinity();
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

const std::string usage_text =
    "usage:\n"
    "   ./kelbo_3sort [sorted file] [max stat file (chr1)] [max stat file (chr2)] ...\n";
const std::string count_message = "Number of sampling has to be the same for all result files\n";

// Copies the bytes of the double rather than converting it, so 0.0 and -0.0 give different
// patterns and a NaN has a fixed pattern that compares equal to itself.
uint64_t bits_of(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Comparing these patterns instead of the doubles lets EXPECT_EQ accept NaN expectations, which ==
// would reject, and catches a -0.0 where 0.0 was expected.
std::vector<uint64_t> bit_patterns(const std::vector<double>& values)
{
    std::vector<uint64_t> bits;
    for (double v : values) bits.push_back(bits_of(v));
    return bits;
}

// Puts the program path in front as argv[0]. The first argument after it is the sorted file, and
// the rest are the max stat inputs.
CommandResult run_sort(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {KELBO_3SORT};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv);
}

}  // namespace

// compare_double returns 1, -1 or 0. A NaN on either side gives 0, and so do 0.0 against -0.0.
TEST(SortTest, CompareDoubleCases)
{
    struct Case {
        double first, second;
        int expected;
    };
    const Case cases[] = {{2.0, 1.0, 1},  {1.0, 2.0, -1},         {1.0, 1.0, 0},
                          {0.0, -0.0, 0}, {not_a_number, 1.0, 0}, {1.0, not_a_number, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(compare_double(&c.first, &c.second), c.expected) << c.first << " against " << c.second;
}

// Each column's maximum starts at zero and takes any input value that is not smaller. In the NaN
// case, column 2 reads NaN, which replaces 1.0 and is then replaced by 0.5. Column 3 ends on 2.0's
// neighbour NaN, and column 5 keeps 7.0. That gives {0.5, 2, 7, NaN, NaN}.
TEST(SortTest, MergesInputsIntoSortedMaxima)
{
    struct Case {
        const char* what;
        std::vector<std::vector<double>> inputs;
        std::vector<double> sorted;  // compared bit for bit
    };
    const Case cases[] = {
        {"two inputs", {{1.0, 5.0, 2.0}, {3.0, 4.0, 2.0}}, {2.0, 3.0, 5.0}},
        {"one input is sorted", {{4.0, 1.0, infinity, 3.0, 2.0}}, {1.0, 2.0, 3.0, 4.0, infinity}},
        {"the same input twice", {{0.3, 0.1, 0.2}, {0.3, 0.1, 0.2}}, {0.1, 0.2, 0.3}},
        {"negatives give way to the starting zero", {{-1.0, -5.0, 2.0}, {-3.0, 4.0, -2.0}}, {0.0, 2.0, 4.0}},
        {"an equal value replaces the maximum, -0.0 included", {{-0.0}}, {-0.0}},
        // A NaN read replaces the maximum and the next input's value replaces the NaN.
        {"NaNs go after every number",
         {{1.0, not_a_number, 3.0, not_a_number, 7.0}, {2.0, 0.5, not_a_number, not_a_number, -1.0}},
         {0.5, 2.0, 7.0, not_a_number, not_a_number}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> arguments = {dir.path("sorted")};
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            arguments.push_back(dir.path("in" + std::to_string(i)));
            write_doubles(arguments.back(), c.inputs[i]);
        }
        const CommandResult run = run_sort(arguments);
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.out + run.err, "") << c.what;
        const std::vector<double> sorted = read_doubles(dir.path("sorted"));
        // The sorted file holds raw 8-byte doubles and nothing else, so its size is eight times
        // the value count.
        EXPECT_EQ(file_size(dir.path("sorted")), static_cast<int64_t>(8 * c.sorted.size())) << c.what;
        EXPECT_EQ(bit_patterns(sorted), bit_patterns(c.sorted)) << c.what;
    }
}

// Seven bytes do not make one whole double, so both inputs count zero values and the counts agree.
// The old contents of the sorted file are truncated away.
TEST(SortTest, EmptyInputsGiveAnEmptySortedFile)
{
    TempDir dir;
    write_text(dir.path("a"), "");
    write_text(dir.path("b"), "1234567");  // no whole value either
    write_text(dir.path("sorted"), "old contents");
    const CommandResult run = run_sort({dir.path("sorted"), dir.path("a"), dir.path("b")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(file_size(dir.path("sorted")), 0);
}

// File b is 8003 bytes, and its last three bytes are ignored, so b counts 1000 values like a. Each
// position has i in one file and 0 in the other, so the maxima are 0 to 999, already ascending.
TEST(SortTest, TrailingBytesAreNotAValue)
{
    TempDir dir;
    std::vector<double> a(1000), b(1000);
    for (int i = 0; i < 1000; ++i) {
        a[i] = i % 2 == 0 ? i : 0.0;
        b[i] = i % 2 == 1 ? i : 0.0;
    }
    write_doubles(dir.path("a"), a);
    std::string b_bytes(reinterpret_cast<const char*>(b.data()), 8000);
    write_text(dir.path("b"), b_bytes + "\xff\xff\xff");
    const CommandResult run = run_sort({dir.path("sorted"), dir.path("a"), dir.path("b")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<double> expected(1000);
    for (int i = 0; i < 1000; ++i) expected[i] = i;
    EXPECT_EQ(read_doubles(dir.path("sorted")), expected);
    EXPECT_EQ(file_size(dir.path("sorted")), 8000);
}

// The output is right even though b is both an input and the sorted file, so b has been read
// before the sorted file is written.
TEST(SortTest, SortedFileMayBeOneOfTheInputs)
{
    TempDir dir;
    write_doubles(dir.path("a"), {1.0, 5.0, 2.0});
    write_doubles(dir.path("b"), {3.0, 4.0, 2.0});
    const CommandResult run = run_sort({dir.path("b"), dir.path("a"), dir.path("b")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_doubles(dir.path("b")), (std::vector<double>{2.0, 3.0, 5.0}));
}

// Before each case the sorted file is reset to known text. Afterwards it must still hold that
// text, which shows that no refusal opens it for writing.
TEST(SortTest, RefusalsLeaveTheSortedFileUntouched)
{
    TempDir dir;
    const std::string three = dir.path("three"), two = dir.path("two"), empty = dir.path("empty");
    const std::string missing = dir.path("missing"), sorted = dir.path("sorted");
    write_doubles(three, {1.0, 2.0, 3.0});
    write_doubles(two, {1.0, 2.0});
    write_text(empty, "");
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {"no arguments", {}, usage_text},
        {"no input", {sorted}, usage_text},
        {"missing first input", {sorted, missing, three}, "Cannot read file " + missing + "\n"},
        {"missing later input", {sorted, three, three, missing}, "Cannot read file " + missing + "\n"},
        // The third input is never reached: the count message comes first.
        {"count differs before a missing input", {sorted, three, two, missing}, count_message},
        {"empty input among full ones", {sorted, three, empty}, count_message},
        {"full input after an empty one", {sorted, empty, three}, count_message},
    };
    for (const Case& c : cases) {
        write_text(sorted, "old contents");
        const CommandResult run = run_sort(c.arguments);
        EXPECT_EQ(run.status, 255) << c.what;
        EXPECT_EQ(run.err, c.message) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_EQ(read_text(sorted), "old contents") << c.what;
    }
}

TEST(SortTest, InputThatShrankBetweenThePassesIsRefused)
{
    // Through a pipe, /dev/stdin delivers its values to the count pass and nothing to the merge pass.
    TempDir dir;
    write_doubles(dir.path("a"), {1.0, 2.0, 3.0});
    const CommandResult run =
        run_shell("cat '" + dir.path("a") + "' | '" KELBO_3SORT "' '" + dir.path("sorted") + "' /dev/stdin");
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "File /dev/stdin holds fewer values than counted before: it changed while being read\n");
    // The shrinkage is found during the merge pass, and the sorted file has not yet been created
    // at that point.
    EXPECT_FALSE(file_exists(dir.path("sorted")));
}

// Writes to /dev/full fail even though opening it succeeds, while a path inside a missing
// directory fails at open. Both report the same message.
TEST(SortTest, FailedWriteIsReported)
{
    TempDir dir;
    write_doubles(dir.path("a"), {1.0, 2.0, 3.0});
    const CommandResult run = run_sort({"/dev/full", dir.path("a")});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Cannot write to file /dev/full\n");
    const CommandResult no_directory = run_sort({dir.path("none/sorted"), dir.path("a")});
    EXPECT_EQ(no_directory.status, 255);
    EXPECT_EQ(no_directory.err, "Cannot write to file " + dir.path("none/sorted") + "\n");
}

// Values come from a fixed edge list, from random 64-bit patterns (any NaN payload, subnormals,
// infinities) and from uniform [0, 1). The result is checked three ways: sorted under
// sorts_before, a bit-for-bit permutation of the input, and equal to std::sort position by
// position.
TEST(SortTest, SortAscendingAgreesWithStdSort)
{
    std::mt19937_64 random(20240611);
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double lowest = std::numeric_limits<double>::lowest();
    const double edge_values[] = {0.0, -0.0, infinity, -infinity, not_a_number, -not_a_number, tiny, lowest, 1.0, 1.0};
    auto random_bits = [&random] {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    };
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int count : {0, 1, 2, 3, 17, 1000, 100000}) {
        std::vector<double> values(count);
        for (double& v : values) {
            // A pick of 0 takes an edge value, 1 takes random bits, and 2 or 3 take a uniform
            // value, so about half the values are ordinary numbers in [0, 1).
            const uint64_t pick = random() % 4;
            v = pick == 0 ? edge_values[random() % std::size(edge_values)] : pick == 1 ? random_bits() : unit(random);
        }
        std::vector<double> expected = values;
        std::sort(expected.begin(), expected.end(), sorts_before);
        std::vector<double> scratch(values.size());
        sort_ascending(values.data(), count, scratch.data());

        EXPECT_TRUE(std::is_sorted(values.begin(), values.end(), sorts_before)) << count;
        std::vector<uint64_t> got_bits = bit_patterns(values), expected_bits = bit_patterns(expected);
        std::sort(got_bits.begin(), got_bits.end());
        std::sort(expected_bits.begin(), expected_bits.end());
        EXPECT_EQ(got_bits, expected_bits) << "not a permutation of the input, " << count << " values";
        // Here == treats 0.0 and -0.0 as the same, and isnan matches any NaN with any other. This
        // check therefore tests only the order, not which of two such values sits where; the
        // bit-pattern check above covers the values themselves.
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(values[i] == expected[i] || (std::isnan(values[i]) && std::isnan(expected[i])))
                << "position " << i << " of " << count;
    }
}

// Only NaNs of both signs are given, so no ordering among them can be checked. The test only
// requires that every slot still holds a NaN afterwards.
TEST(SortTest, SortAscendingOfNaNsOnly)
{
    std::vector<double> values = {not_a_number, -not_a_number, not_a_number};
    std::vector<double> scratch(values.size());
    sort_ascending(values.data(), 3, scratch.data());
    for (double v : values) EXPECT_TRUE(std::isnan(v));
}
