// The computations of kelbo_4correct (corrected p-value, tail count, per-marker threshold,
// derived fields) and its readers of the values file and the map file.
#include "correct/kelbo_4correct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mathkit/normal_dist.h"
#include "tests/test_support.h"

namespace {

// Extreme values fed to the routines as sample values, p-values and thresholds.
const double infinity = std::numeric_limits<double>::infinity();
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The critical statistic of the pointwise p-value p.
double critical_statistic(double p)
{
    // By the test comments, p = 1 gives q = 0 and p = 0 gives q = +inf. Subtracting from 0.0
    // rather than negating yields +0.0, not -0.0, when the inverse returns +0.0.
    return 0.0 - kmath::cdf_norm_inv(p * 0.5);
}

// Standard error of a share estimated from N samplings; it is 0 when the share is 0 or 1.
double binomial_stdev(double share, int N)
{
    return std::sqrt(share * (1.0 - share) / N);
}

// Brute force: the share of sample values at or above the critical statistic.
double brute_corrected_pvalue(const std::vector<double>& sample, double p)
{
    // Ties at q count. NaN values never count, since every comparison with NaN is false.
    const double q = critical_statistic(p);
    int count = 0;
    for (double v : sample) count += v >= q ? 1 : 0;
    return static_cast<double>(count) / static_cast<double>(sample.size());
}

void expect_corrected_pvalue(const std::vector<double>& sample, double p)
{
    // Outputs start at -1, outside every valid result, so a call that leaves them unwritten fails.
    // Both must equal the brute force exactly, not within a tolerance, so a difference in the last
    // bit fails.
    const int N = static_cast<int>(sample.size());
    double result = -1.0, stdev = -1.0;
    correct_pvalue(sample.data(), N, &result, &stdev, p);
    const double expected = brute_corrected_pvalue(sample, p);
    ASSERT_EQ(result, expected) << "p = " << p << ", N = " << N << ", sample " << testing::PrintToString(sample);
    ASSERT_EQ(stdev, binomial_stdev(expected, N)) << "p = " << p;
}

// Every ascending sample of the given length over the given levels.
void for_each_ascending_sample(const std::vector<double>& levels, int length, std::vector<double>& sample,
                               std::size_t lowest_level, const std::function<void(const std::vector<double>&)>& visit)
{
    // Builds each non-decreasing sample by letting every later element take a level at or after
    // the previous one, so each multiset is visited once. sample is scratch and is left as it came
    // in. With 4 levels and length 7 that is C(10, 7) = 120 samples.
    if (static_cast<int>(sample.size()) == length) {
        visit(sample);
        return;
    }
    for (std::size_t level = lowest_level; level < levels.size(); ++level) {
        sample.push_back(levels[level]);
        for_each_ascending_sample(levels, length, sample, level, visit);
        sample.pop_back();
    }
}

}  // namespace

TEST(CorrectPvalueTest, SmallSamplesAgreeWithBruteForce)
{
    // The sample levels are critical statistics themselves, so that probes land exactly on
    // them (ties at q), between them, below and above all of them; +inf meets q = +inf at p = 0.
    const std::vector<double> levels = {0.0, critical_statistic(0.05), critical_statistic(1e-5), infinity};
    const double probes[] = {2.0, 1.5, 1.0, 0.3, 0.05, 1e-3, 1e-5, 1e-12, 0.0};
    // N from 1 to 7 gives 4 + 10 + 20 + 35 + 56 + 84 + 120 = 329 samples, each checked at the nine
    // probes from p = 2 down to p = 0.
    for (int N = 1; N <= 7; ++N) {
        std::vector<double> sample;
        for_each_ascending_sample(levels, N, sample, 0, [&](const std::vector<double>& s) {
            for (double p : probes) expect_corrected_pvalue(s, p);
        });
    }
}

TEST(CorrectPvalueTest, LargerSamplesWithLongRunsOfTiesAgreeWithBruteForce)
{
    // A fixed seed keeps the samples the same on every run. Drawing every value from five critical
    // statistics makes long runs of equal values, and probing the same five p-values lands q on
    // those ties. The extra probes are powers of two from 1 down to 2^-19.
    std::mt19937_64 random(7);
    const double ps[] = {0.5, 0.05, 0.01, 1e-3, 1e-4};
    for (int N : {8, 9, 100, 1001, 4096}) {
        std::vector<double> sample(N);
        for (double& v : sample) v = critical_statistic(ps[random() % std::size(ps)]);
        std::sort(sample.begin(), sample.end());
        for (double p : ps) expect_corrected_pvalue(sample, p);
        for (int i = 0; i < 20; ++i) expect_corrected_pvalue(sample, std::ldexp(1.0, -static_cast<int>(random() % 20)));
    }
}

TEST(CorrectPvalueTest, EndsOnSamplesHoldingInfinityAndNaN)
{
    // A foreign sorted file: numbers ascending, then +inf, then NaN (where kelbo_3sort puts them).
    const std::vector<double> sample = {0.5, 1.0, 3.0, infinity, infinity, not_a_number, not_a_number};
    for (double p : {0.0, 1e-12, 0.05, 1.0, 2.0}) {
        double result = -1.0, stdev = -1.0;
        correct_pvalue(sample.data(), static_cast<int>(sample.size()), &result, &stdev, p);
        // While NaN is present, only the range 0 to 1 is required of the result.
        EXPECT_GE(result, 0.0) << p;
        EXPECT_LE(result, 1.0) << p;
    }
    // Without NaN the count at p = 0 takes in exactly the +inf values.
    const std::vector<double> with_infinities = {0.5, 1.0, 3.0, infinity, infinity};
    double result, stdev;
    correct_pvalue(with_infinities.data(), 5, &result, &stdev, 0.0);
    // At p = 0, q = +inf, and +inf >= +inf holds for both infinities, so the result is 2 of 5.
    EXPECT_EQ(result, 2.0 / 5.0);
}

TEST(CorrectPvalueTest, EndsOfTheRange)
{
    const std::vector<double> sample = {0.0, 0.5, 2.0, 3.0, 10.0};
    // Both ends give a share of 0 or 1, so the stdev is exactly 0.
    double result, stdev;
    correct_pvalue(sample.data(), 5, &result, &stdev, 1.0);  // q = 0: every value counts
    EXPECT_EQ(result, 1.0);
    EXPECT_EQ(stdev, 0.0);
    correct_pvalue(sample.data(), 5, &result, &stdev, 0.0);  // q = +inf: none counts
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(stdev, 0.0);
}

TEST(PerMarkerThresholdTest, TailCount)
{
    struct Case {
        double alpha;
        int32_t N;
        int32_t k;  // -1: outside 1 to N
    };
    // Traced from the cases: k is alpha * N rounded down, accepted while it lies from 1 to N and
    // alpha * N is below N + 1. In doubles 0.29 * 100 is 28.999999999999996, so k = 28, and 1.09 *
    // 10 = 10.9 still gives 10. Alpha 1 with N = INT32_MAX must give N itself. NaN, infinity, zero
    // and negatives give -1.
    const Case cases[] = {
        {0.25, 4, 1},
        {0.01, 100, 1},
        {1.0, 4, 4},
        {0.29, 100, 28},
        {0.57, 100, 56},
        {0.05, 1000, 50},
        {1.09, 10, 10},
        {1.0, INT32_MAX, INT32_MAX},
        {1.0 / 49.0, 49, -1},  // 0.9999999999999999
        {0.001, 100, -1},
        {0.0, 100, -1},
        {-0.5, 100, -1},
        {1.1, 10, -1},
        {not_a_number, 100, -1},
        {infinity, 100, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(tail_count(c.alpha, c.N), c.k) << c.alpha << " with N = " << c.N;
}

TEST(PerMarkerThresholdTest, TwoSidedPvalueOfTheKthLargestValue)
{
    std::vector<double> hundred(100);
    for (int i = 0; i < 100; ++i) hundred[i] = 0.04 * i + 0.01;
    std::vector<double> thousand(1000);
    for (int i = 0; i < 1000; ++i) thousand[i] = 0.005 * i + 0.001;
    const std::vector<double> four = {0.5, 1.0, 2.0, 3.0};
    struct Case {
        const std::vector<double>* sample;
        double alpha;
        int index;  // of the sample value s
    };
    // The index is N - k: alpha 0.29 with 100 values gives k = 28 and s = hundred[72] = 2.89, the
    // 28th largest value.
    const Case cases[] = {{&four, 0.25, 3},     {&four, 0.5, 2},      {&four, 1.0, 0},
                          {&hundred, 0.29, 72}, {&hundred, 0.57, 44}, {&thousand, 0.05, 950}};
    for (const Case& c : cases) {
        const std::vector<double>& sample = *c.sample;
        const int N = static_cast<int>(sample.size());
        double result, stdev;
        per_marker_threshold(sample.data(), N, &result, &stdev, c.alpha);
        const double expected = std::erfc(sample[c.index] / std::sqrt(2.0));  // 2 Phi(-s)
        // The tolerance is relative to the expected value, so it shrinks with very small
        // thresholds.
        EXPECT_NEAR(result, expected, 1e-14 * expected) << c.alpha << " with N = " << N;
        EXPECT_NEAR(stdev, binomial_stdev(expected, N), 1e-14) << c.alpha << " with N = " << N;
    }
}

TEST(PerMarkerThresholdTest, ZeroAndHugeSampleValues)
{
    const std::vector<double> sample = {0.0, 40.0};
    double result, stdev;
    per_marker_threshold(sample.data(), 2, &result, &stdev, 1.0);  // s = 0.0
    EXPECT_EQ(result, 1.0);
    EXPECT_EQ(stdev, 0.0);
    per_marker_threshold(sample.data(), 2, &result, &stdev, 0.5);  // s = 40: Phi(-40) underflows
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(stdev, 0.0);
}

TEST(DeriveCorrectedValueTest, ValidityPercentEffectiveTestsAndNote)
{
    struct Case {
        double input, result, stdev;
        bool pvalue_mode;
        bool valid;
        double stdev_percent;
        double effective_tests;  // checked only for valid values
        note_kind note;
    };
    // Traced from the cases: a valid result runs from 1e-100 up to just below 1. A smaller result
    // needs more sampling, 1 or more gets an empty note, and neither gets a per-cent. Effective
    // tests are result / input in p-value mode (0.5 / 0.25 = 2) and input / result in threshold
    // mode (0.05 / 0.0005 = 100). The per-cent is stdev / result * 100 (0.01 / 0.5 = 2%).
    const Case cases[] = {
        {0.25, 0.5, 0.01, true, true, 2.0, 2.0, note_none},
        {0.05, 0.0005, 0.0001, false, true, 20.0, 100.0, note_none},
        {1e-120, 1e-100, 1e-101, true, true, 10.0, 1e20, note_none},
        {0.01, std::nextafter(1e-100, 0.0), 1e-101, true, false, 0.0, 0.0, note_need_more_sampling},
        {1e-12, 0.0, 0.0, true, false, 0.0, 0.0, note_need_more_sampling},
        {0.05, 0.0, 0.0, false, false, 0.0, 0.0, note_need_more_sampling},
        {0.9, 1.0, 0.0, true, false, 0.0, 0.0, note_empty},
        {0.9, std::nextafter(1.0, 0.0), 0.0, true, true, 0.0, std::nextafter(1.0, 0.0) / 0.9, note_none},
        {0.5, 1.5, 0.0, false, false, 0.0, 0.0, note_empty},
    };
    for (const Case& c : cases) {
        corrected_value value;
        value.input = c.input;
        value.result = c.result;
        value.stdev = c.stdev;
        derive_corrected_value(value, c.pvalue_mode);
        const std::string what = "result " + testing::PrintToString(c.result);
        EXPECT_EQ(value.valid, c.valid) << what;
        EXPECT_EQ(value.stdev_percent, c.stdev_percent) << what;
        if (c.valid) {
            EXPECT_EQ(value.effective_tests, c.effective_tests) << what;
        }
        EXPECT_EQ(value.note, c.note) << what;
        // The call fills in only the derived fields; the three given values must stay as they
        // were.
        EXPECT_EQ(value.input, c.input);
        EXPECT_EQ(value.result, c.result);
        EXPECT_EQ(value.stdev, c.stdev);
    }
}

TEST(ReadValuesFileTest, NumbersSeparatedByAnyWhiteSpace)
{
    struct Case {
        std::string text;
        std::vector<double> values;
    };
    // Tokens take the forms of C number parsing: a sign, an exponent, a leading point and
    // hexadecimal. Any white space, including a carriage return, separates them.
    const Case cases[] = {
        {"", {}},
        {" \t\n\r\n  ", {}},
        {"0.1 0.2 0.3", {0.1, 0.2, 0.3}},
        {"0.1\n\n0.2\n0.3\n", {0.1, 0.2, 0.3}},
        {"1e-5 -2.5E+3\n\n+.5\t0x1p-2\r\n7\n", {1e-5, -2500.0, 0.5, 0.25, 7.0}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_text(dir.path("values"), c.text);
        const ValuesFile values = read_values_file(dir.path("values").c_str());
        ASSERT_EQ(values.n, static_cast<int64_t>(c.values.size())) << testing::PrintToString(c.text);
        // The result and stdev arrays are sized to the number of values read.
        EXPECT_EQ(values.results.size(), values.n);
        EXPECT_EQ(values.stdevs.size(), values.n);
        for (int64_t k = 0; k < values.n; ++k) EXPECT_EQ(values.inputs[k], c.values[k]) << k;
    }
}

TEST(ReadValuesFileTest, RefusesATokenThatIsNotANumberWithItsPosition)
{
    TempDir dir;
    const std::string path = dir.path("values");
    write_text(path, "0.1 0.2\nabc 0.4\n");
    // Values are numbered from 1 across the whole file and lines from 1, and the message quotes
    // the whole token.
    EXPECT_EXIT(read_values_file(path.c_str()), testing::ExitedWithCode(255),
                exactly("Values file " + path + ": value 3 (line 2) is not a number: \"abc\"\n"));
    // The number's own end is no token end: the whole token counts.
    write_text(path, "0.1 0.2 0.3x\n");
    EXPECT_EXIT(read_values_file(path.c_str()), testing::ExitedWithCode(255),
                exactly("Values file " + path + ": value 3 (line 1) is not a number: \"0.3x\"\n"));
    EXPECT_EXIT(read_values_file(dir.path("missing").c_str()), testing::ExitedWithCode(255),
                exactly("Cannot read file " + dir.path("missing") + "\n"));
}

TEST(ReadMapFileTest, IdsAreTheSecondColumnsOfQualifyingLines)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> ids;
    };
    // Traced from the cases: a line is skipped when it holds only white space or its first
    // non-blank character is #. Otherwise its second white-space-separated column is the id, so "#
    // rest" after the id is dropped while "rs1#x" stays whole. Per-cent signs are kept as text,
    // and 99 characters fit.
    const Case cases[] = {
        {"empty", "", {}},
        {"blank and comment lines only", "# chr rsid\n\n  \t\n\t# indented\n", {}},
        {"comments, blanks, tabs and spaces",
         "#CHR\tSNP\tBP\n1\trs1\t100\tA\n\n   # indented comment\n1 rs2 200\n \t \n2\trs3 # rest of line\n",
         {"rs1", "rs2", "rs3"}},
        {"a # after the id is plain text", "1 rs1#x\n", {"rs1#x"}},
        {"CRLF line ends", "1 rs1\r\n2\trs2\r\n", {"rs1", "rs2"}},
        {"no line feed at the end", "1 rs1", {"rs1"}},
        {"per cent signs", "1 rs%d%%\n", {"rs%d%%"}},
        {"99 characters", "1 " + std::string(99, 'x') + " 3\n", {std::string(99, 'x')}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_text(dir.path("map"), c.text);
        const int64_t n = static_cast<int64_t>(c.ids.size());
        const HeapArray<char> slots = read_map_file(dir.path("map").c_str(), n);
        // Ids are NUL-terminated in fixed slots of id_slot_size bytes, the k-th at offset k *
        // id_slot_size.
        for (int64_t k = 0; k < n; ++k) EXPECT_EQ(std::string(slots.data() + k * id_slot_size), c.ids[k]) << c.what;
    }
}

TEST(ReadMapFileTest, Refusals)
{
    const std::string count_message = "# of pointwise p-values != # of SNPs in map file\n";
    const std::string column_message = "map file has to have second column (rsid)\n";
    TempDir dir;
    const std::string path = dir.path("map");
    struct Case {
        const char* what;
        std::string text;
        int64_t n;
        std::string message_pattern;
    };
    // The count is compared before any column is judged. A line holding only a carriage return is
    // not blank, so it qualifies and then lacks a second column. The id limit is 99 characters.
    const Case cases[] = {
        {"one line too many", "1 rs1\n1 rs2\n", 1, exactly(count_message)},
        {"one line too few", "1 rs1\n", 2, exactly(count_message)},
        {"ids for an empty values file", "1 rs1\n", 0, exactly(count_message)},
        {"one column", "1 rs1\nrs2\n", 2, exactly(column_message)},
        {"one column and a wrong count: the count first", "1 rs1\nrs2\n", 3, exactly(count_message)},
        {"a lone carriage return qualifies", "1 rs1\r\n\r\n1 rs2\r\n", 2, exactly(count_message)},
        {"a lone carriage return has no second column", "1 rs1\r\n\r\n1 rs2\r\n", 3, exactly(column_message)},
        {"100 characters", "1 rs1\n1 " + std::string(100, 'x') + "\n", 2,
         exactly("Map file " + path + ": the id on line 2 is longer than 99 characters\n")},
    };
    for (const Case& c : cases) {
        write_text(path, c.text);
        EXPECT_EXIT(read_map_file(path.c_str(), c.n), testing::ExitedWithCode(255), c.message_pattern) << c.what;
    }
    EXPECT_EXIT(read_map_file(dir.path("missing").c_str(), 0), testing::ExitedWithCode(255),
                exactly("Cannot read file " + dir.path("missing") + "\n"));
}

TEST(ReadMapFileTest, LongLinesAreReadInChunksOf19999999Characters)
{
    // A line of exactly 19,999,999 characters counts once (its line feed is read as a blank line of
    // its own); a longer line counts again when its rest qualifies.
    const std::size_t chunk = 19999999;
    // exact has 6 + (chunk - 6) = 19,999,999 characters before its line feed. longer has three
    // more, so its rest "x y" becomes a qualifying line of its own with the id y.
    const std::string exact = "1 rs1 " + std::string(chunk - 6, 'a') + "\n";
    const std::string longer = "1 rs2 " + std::string(chunk - 6, 'a') + "x y\n";
    TempDir dir;
    write_text(dir.path("map"), exact + longer);
    // Two lines give three qualifying reads, so n = 3 matches.
    const HeapArray<char> slots = read_map_file(dir.path("map").c_str(), 3);
    EXPECT_EQ(std::string(slots.data()), "rs1");
    EXPECT_EQ(std::string(slots.data() + id_slot_size), "rs2");
    EXPECT_EQ(std::string(slots.data() + 2 * id_slot_size), "y");
}

// The report's numbers must be the characters printf writes: compare with snprintf on random
// bit patterns (NaN, infinities and subnormals among them) and on the ranges of the report.
TEST(FormatNumberTest, WritesWhatPrintfWrites)
{
    std::mt19937_64 generator(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const struct {
        bool scientific;
        int precision;
        const char* printf_format;
    } conversions[] = {{true, 8, "%.8le"}, {false, 5, "%.5lf"}, {false, 0, "%.0lf"}};
    // 1229.9999999999998 must print as 1230 under %.0lf, as with the 1230 effective tests of the
    // report. max and denorm_min are the ends of the finite doubles.
    std::vector<double> values = {0.0, -0.0, 1e-100, 1.0, 0.5, 2.5, 1229.9999999999998, 1230.4, 99.995,
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                                  infinity, -infinity, not_a_number};
    // 200000 rounds of seven values each, on top of the fourteen fixed ones. They are a raw bit
    // pattern, uniform values at three scales, a value scaled by 2^0 down to 2^-1073 into the
    // subnormals, six-decimal fractions and half-integers that are rounding ties for %.0lf.
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = generator();
        double pattern;
        std::memcpy(&pattern, &bits, sizeof pattern);
        const double u = uniform(generator);
        values.insert(values.end(), {pattern, u, u * 100.0, u * 1e4, std::ldexp(u, -static_cast<int>(bits % 1074)),
                                     static_cast<double>(bits % 1000000) / 1e6, static_cast<double>(bits % 100000) + 0.5});
    }
    char ours[number_text_size];
    char expected[number_text_size];
    for (const double v : values) {
        for (const auto& c : conversions) {
            const int length = format_number(v, c.scientific, c.precision, ours);
            std::snprintf(expected, sizeof expected, c.printf_format, v);
            // ASSERT stops at the first mismatch rather than reporting millions. format_number
            // returns the length it wrote, and ours is compared by that length, so it need not end
            // in a NUL.
            ASSERT_EQ(std::string(ours, static_cast<std::size_t>(length)), std::string(expected)) << c.printf_format;
        }
    }
}
