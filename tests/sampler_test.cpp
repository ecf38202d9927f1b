// One sampling of the moving-window model, the scale-table lookup and the marker count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "mathkit/random_stream.h"
#include "sampler/kelbo_2run.h"
#include "tests/prep_files.h"
#include "tests/test_support.h"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

std::vector<double> normals_of(uint32_t seed, int count)
{
    RandomStream stream(seed);
    std::vector<double> values(count);
    stream.fill_gaussian(values.data(), count);
    return values;
}

// The factor between breakpoints (b0, f0) and (b1, f1) applied to y, in the order of
// operations the sampler is defined by: f0 + ((f1 - f0) / (b1 - b0)) * (y - b0).
double interpolated(double b0, double b1, double f0, double f1, double y)
{
    const double slope = (f1 - f0) / (b1 - b0);
    return y * (f0 + slope * (y - b0));
}

// ---------------------------------------------------------------------------------------
// Scale tables. Marker 0 has ordered tables on both sides; marker 1 a one-section NaN factor on
// the non-positive side (so the side a zero takes is visible) and none on the positive side;
// marker 2 a one-section positive side; marker 3 a positive side whose first breakpoint is NaN.

PrepSet scale_table_set()
{
    PrepSet set = independent_markers(4);
    set.section_counts = {3, 4, 1, 0, 0, 1, 0, 3};
    set.scale = {
        -0.4, -1.1, -2.6, 1.05, 1.3, 1.9,           // marker 0, non-positive: descending
        0.3, 0.7, 1.9, 3.2, 1.1, 1.37, 2.9, 3.05,   // marker 0, positive: ascending
        -1.0, nan_value,                            // marker 1, non-positive
        0.8, 1.6,                                   // marker 2, positive
        nan_value, 1.0, 2.0, 5.0, 1.2, 1.8,         // marker 3, positive
    };
    return set;
}

struct ScaleCase {
    int marker;
    double y;
    double expected;
};

TEST(ScaleLookup, BreakpointsInterpolationAndBeyondOnBothSides)
{
    const PrepModel model = load_model(scale_table_set());
    const ScaleCase cases[] = {
        // positive side: f[0] out to b[0] inclusive, f[k] at an inner b[k], linear between
        {0, 0.1, 0.1 * 1.1},
        {0, 0.3, 0.3 * 1.1},
        {0, 0.5, interpolated(0.3, 0.7, 1.1, 1.37, 0.5)},
        {0, 0.7, 0.7 * 1.37},
        {0, 1.18, interpolated(0.7, 1.9, 1.37, 2.9, 1.18)},
        {0, 1.9, 1.9 * 2.9},
        {0, 2.5, interpolated(1.9, 3.2, 2.9, 3.05, 2.5)},
        {0, 3.2, 3.2 * 3.05},
        {0, 7.0, 7.0 * 3.05},
        {0, infinity, infinity},
        // non-positive side, the mirror image with descending breakpoints
        {0, -0.1, -0.1 * 1.05},
        {0, -0.4, -0.4 * 1.05},
        {0, -0.75, interpolated(-0.4, -1.1, 1.05, 1.3, -0.75)},
        {0, -1.1, -1.1 * 1.3},
        {0, -2.112, interpolated(-1.1, -2.6, 1.3, 1.9, -2.112)},
        {0, -2.6, -2.6 * 1.9},
        {0, -9.0, -9.0 * 1.9},
        // no table: unscaled; one section: f[0] on the whole side
        {1, 2.0, 2.0},
        {2, -3.0, -3.0},
        {2, 0.5, 0.5 * 1.6},
        {2, 0.8, 0.8 * 1.6},
        {2, 10.0, 10.0 * 1.6},
        // a NaN first breakpoint fails the first test and is passed over by the scan
        {3, 1.5, interpolated(1.0, 2.0, 1.2, 1.8, 1.5)},
        {3, 2.5, 2.5 * 1.8},
    };
    for (const ScaleCase& c : cases)
        EXPECT_EQ(scaled_statistic(model, c.marker, c.y), c.expected) << "marker " << c.marker << ", y " << c.y;
}

TEST(ScaleLookup, ZerosTakeTheNonPositiveSideAndNaNTheLastPositiveFactor)
{
    const PrepModel model = load_model(scale_table_set());
    // Marker 1's non-positive factor is NaN and its positive side is unscaled.
    EXPECT_TRUE(std::isnan(scaled_statistic(model, 1, 0.0)));
    EXPECT_TRUE(std::isnan(scaled_statistic(model, 1, -0.0)));
    EXPECT_EQ(scaled_statistic(model, 1, 1e-300), 1e-300);
    EXPECT_TRUE(std::isnan(scaled_statistic(model, 0, nan_value)));
    EXPECT_TRUE(std::isnan(scaled_statistic(model, 2, nan_value)));
}

// ---------------------------------------------------------------------------------------
// One sampling against values worked out by hand from the draws of a twin stream.

struct WindowCase {
    const char* name;
    int w;
    std::vector<double> coefficients;  // unread columns hold 1e6, so reading one shows
    double c1_0, c2_0, c2_1;           // coefficient of marker 0 in row 1, of markers 0 and 1 in row 2
};

TEST(OneSampling, ThreeMarkersHandWorkedForEachWindowShape)
{
    const double big = 1e6;
    const WindowCase cases[] = {
        {"w = 2 < n", 2, {big, big, big, 0.45, -0.3, 0.6}, 0.45, -0.3, 0.6},
        {"w = 5 > n", 5, {big, big, big, big, big, big, big, big, big, 0.45, big, big, big, -0.3, 0.6}, 0.45, -0.3, 0.6},
        {"w = 0", 0, {}, 0.0, 0.0, 0.0},
    };
    const double deviations[] = {0.7, 1.3, 0.9};
    constexpr int samplings = 5;
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        PrepSet set;
        set.n = 3;
        set.w = c.w;
        set.coefficients = c.coefficients;
        set.deviations.assign(deviations, deviations + 3);
        const PrepModel model = load_model(set);

        const std::vector<double> z = normals_of(2024u, 3 * samplings);
        RandomStream stream(2024u);
        SamplingWork work(3);
        for (int s = 0; s < samplings; ++s) {
            const double* draw = &z[3 * s];
            const double y0 = draw[0] * deviations[0] + 0.0;
            const double y1 = draw[1] * deviations[1] + (0.0 + c.c1_0 * y0);
            const double y2 = draw[2] * deviations[2] + ((0.0 + c.c2_0 * y0) + c.c2_1 * y1);
            EXPECT_EQ(sample_max_stat(model, stream, work),
                      std::max({std::fabs(y0), std::fabs(y1), std::fabs(y2)}));
            EXPECT_EQ(work.statistics[0], y0);
            EXPECT_EQ(work.statistics[1], y1);
            EXPECT_EQ(work.statistics[2], y2);
        }
        // Exactly n normal values per sampling were taken from the stream.
        RandomStream twin(2024u);
        std::vector<double> skipped(3 * samplings);
        twin.fill_gaussian(skipped.data(), 3 * samplings);
        EXPECT_EQ(stream.next_u32(), twin.next_u32());
    }
}

TEST(OneSampling, NoMarkersGiveZeroAndLeaveTheStreamAlone)
{
    const PrepModel model = load_model(independent_markers(0));
    RandomStream stream(7u);
    SamplingWork work(0);
    for (int s = 0; s < 3; ++s) {
        const double max_stat = sample_max_stat(model, stream, work);
        EXPECT_EQ(max_stat, 0.0);
        EXPECT_FALSE(std::signbit(max_stat));
    }
    EXPECT_EQ(stream.next_u32(), RandomStream(7u).next_u32());
}

TEST(OneSampling, NaNStatisticsAreSkippedButFeedLaterWindows)
{
    // Marker 1's statistic is NaN; marker 2 reads it through its window, so only marker 0
    // counts toward the maximum.
    PrepSet set;
    set.n = 3;
    set.w = 1;
    set.coefficients = {9.0, 0.5, 0.5};
    set.deviations = {1.0, 1.0, 1.0};
    // The files cannot carry a NaN deviation; statistics still become NaN through infinities.
    PrepModel model = load_model(set);
    model.deviations[1] = nan_value;
    const std::vector<double> z = normals_of(99u, 3);
    RandomStream stream(99u);
    SamplingWork work(3);
    EXPECT_EQ(sample_max_stat(model, stream, work), std::fabs(z[0] + 0.0));
    EXPECT_TRUE(std::isnan(work.statistics[2]));
}

TEST(OneSampling, AllZeroOrNaNGivesPositiveZeroAndInfinityIsKept)
{
    PrepSet zero_and_nan = independent_markers(3);
    zero_and_nan.deviations = {0.0, 1.0, -0.0};
    PrepModel quiet = load_model(zero_and_nan);
    quiet.deviations[1] = nan_value;
    PrepSet with_infinity = independent_markers(2);
    with_infinity.deviations = {1.0, infinity};
    const PrepModel loud = load_model(with_infinity);

    RandomStream stream(3u);
    SamplingWork work(3);
    for (int s = 0; s < 4; ++s) {
        const double max_stat = sample_max_stat(quiet, stream, work);
        EXPECT_EQ(max_stat, 0.0);
        EXPECT_FALSE(std::signbit(max_stat));
        EXPECT_EQ(sample_max_stat(loud, stream, work), infinity);
    }
}

// ---------------------------------------------------------------------------------------
// A larger model with scale tables of 0 to 4 sections, checked against a re-derivation of the
// sampling in Python fed with the same normal values (those are checked against Python's own
// random module elsewhere). Python floats round every operation to double, like the sampler.

std::string python_list(const std::vector<double>& values)
{
    std::string text = "[";
    char buffer[64];
    for (const double v : values) {
        std::snprintf(buffer, sizeof buffer, "float.fromhex('%a'),", v);
        text += buffer;
    }
    return text + "]";
}

std::string python_list(const std::vector<int>& values)
{
    std::string text = "[";
    for (const int v : values) text += std::to_string(v) + ",";
    return text + "]";
}

PrepSet scaled_window_set(int n, int w)
{
    PrepSet set;
    set.n = n;
    set.w = w;
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < w; ++k) set.coefficients.push_back(-0.2 + 0.07 * ((3 * j + 5 * k) % 7));
        set.deviations.push_back(0.6 + 0.05 * j);
    }
    for (int i = 0; i < 2 * n; ++i) {
        const int m = (7 * i) % 5;
        set.section_counts.push_back(m);
        for (int k = 0; k < m; ++k) set.scale.push_back(i % 2 ? 0.25 + 0.55 * k : -(0.3 + 0.6 * k));
        for (int k = 0; k < m; ++k) set.scale.push_back(1.0 + 0.1 * ((i + k) % 5) + 0.03 * k);
    }
    return set;
}

TEST(OneSampling, ScaledWindowModelMatchesPythonRederivation)
{
    constexpr int n = 12;
    constexpr int w = 4;
    constexpr int samplings = 60;
    const PrepSet set = scaled_window_set(n, w);
    const std::vector<double> draws = normals_of(31337u, n * samplings);
    const std::string output = run_python(
        "n, w, samplings = " + std::to_string(n) + ", " + std::to_string(w) + ", " + std::to_string(samplings) +
        "\ncoefficients = " + python_list(set.coefficients) + "\ndeviations = " + python_list(set.deviations) +
        "\ncounts = " + python_list(set.section_counts) + "\nscale = " + python_list(set.scale) +
        "\ndraws = " + python_list(draws) + "\n" + python_sampler);

    std::istringstream lines(output);
    std::vector<double> expected(samplings);
    for (double& value : expected) {
        std::string line;
        std::getline(lines, line);
        value = std::strtod(line.c_str(), nullptr);
    }
    std::vector<double> last_statistics;
    for (std::string word; lines >> word;) last_statistics.push_back(std::strtod(word.c_str(), nullptr));
    ASSERT_EQ(last_statistics.size(), static_cast<std::size_t>(n)) << output;

    const PrepModel model = load_model(set);
    RandomStream stream(31337u);
    SamplingWork work(n);
    std::vector<double> max_stats(samplings);
    sample_block_reference(model, stream, work, samplings, max_stats.data());
    EXPECT_EQ(max_stats, expected);
    EXPECT_EQ(std::vector<double>(work.statistics.data(), work.statistics.data() + n), last_statistics);
}

// ---------------------------------------------------------------------------------------
// Marker count: every fgets call that delivers at least one character counts one marker.

int64_t deliveries_of_fgets(FILE* stream, int size)
{
    std::vector<char> line(size);
    int64_t deliveries = 0;
    while (std::fgets(line.data(), size, stream) != nullptr) ++deliveries;
    return deliveries;
}

FILE* stream_holding(const std::string& content)
{
    FILE* stream = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), stream);
    std::rewind(stream);
    return stream;
}

TEST(MarkerListCount, CountLikeFgetsForAnyLineShape)
{
    const std::string contents[] = {
        "",
        "\n",
        "\n\n",
        "abc",
        "abc\n",
        "abcd",
        "abcd\n",
        "abcde\n",
        "abcdefgh\n",
        "abcdefghi",
        "rs1\n\nrs3",
        std::string("x\r\n\0y\0\n\0", 8),
        std::string(70000, 'a') + "\n" + std::string(131071, 'b'),
        std::string(65535, 'c') + "\n" + std::string(65536, 'd') + "\n\n",
    };
    const int sizes[] = {2, 5, 65537, 20000000};
    for (const int size : sizes) {
        for (const std::string& content : contents) {
            FILE* stream = stream_holding(content);
            const int64_t expected = deliveries_of_fgets(stream, size);
            std::rewind(stream);
            EXPECT_EQ(count_line_pieces(stream, size, "markers"), expected)
                << "fgets size " << size << ", content of " << content.size() << " bytes";
            std::fclose(stream);
        }
    }
}

TEST(MarkerListCount, LineLengthLimitOfThePrepReader)
{
    struct LongLine {
        std::size_t length;
        int markers;
    };
    for (const LongLine c : {LongLine{19999998, 1}, LongLine{19999999, 2}}) {
        TempDir dir;
        const std::string prefix = dir.path("chr");
        write_prep_set(prefix, independent_markers(c.markers));
        write_text(prefix + ".txt_polySNPs", std::string(c.length, 'm') + "\n");
        EXPECT_EQ(read_prep_files(prefix).n, c.markers) << "line of " << c.length << " characters";
    }
}

}  // namespace
