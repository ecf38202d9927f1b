// The batched sampling kernel against the one-sampling-at-a-time reference: the same max stats
// bit for bit and the same position of the random stream afterwards, on every code path this
// CPU can run, for batch counts around every batch boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "mathkit/random_stream.h"
#include "sampler/batched_sampling.h"
#include "sampler/kelbo_2run.h"
#include "tests/prep_files.h"
#include "tests/test_support.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

enum class Tables { none, single, several, unordered, mixed };

// Appends one table of m sections: breakpoints running away from 0.0 on their side (or in
// random order), then factors.
void append_table(std::vector<double>& scale, int m, bool positive, bool ordered, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> step(0.1, 0.9);
    std::uniform_real_distribution<double> factor(0.5, 2.0);
    std::uniform_real_distribution<double> anywhere(-2.5, 2.5);
    double b = 0.0;
    for (int k = 0; k < m; ++k) {
        b += step(rng);
        scale.push_back(ordered ? (positive ? b : -b) : anywhere(rng));
    }
    for (int k = 0; k < m; ++k) scale.push_back(factor(rng));
}

int sections_for(Tables tables, std::mt19937_64& rng)
{
    switch (tables) {
    case Tables::none:
        return 0;
    case Tables::single:
        return 1;
    case Tables::several:
    case Tables::unordered:
        return 2 + static_cast<int>(rng() % 4);
    case Tables::mixed:
        break;
    }
    return static_cast<int>(rng() % 5);
}

// A stable random model: coefficients in +-0.9 / w, so every window sum stays of order one.
PrepSet random_set(int n, int w, Tables tables, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> coefficient(-0.9, 0.9);
    std::uniform_real_distribution<double> deviation(0.5, 1.5);
    PrepSet set;
    set.n = n;
    set.w = w;
    for (int64_t i = 0; i < static_cast<int64_t>(n) * w; ++i) set.coefficients.push_back(coefficient(rng) / w);
    for (int j = 0; j < n; ++j) set.deviations.push_back(deviation(rng));
    for (int i = 0; i < 2 * n; ++i) {
        const int m = sections_for(tables, rng);
        const bool ordered = tables != Tables::unordered && (tables != Tables::mixed || rng() % 2 == 0);
        set.section_counts.push_back(m);
        append_table(set.scale, m, i % 2 == 1, ordered, rng);
    }
    return set;
}

uint64_t bits(double x)
{
    return std::bit_cast<uint64_t>(x);
}

// Draws count samplings both ways from the same seed; the max stats must agree bit for bit, and
// so must the next output of each stream.
void expect_same_as_reference(const PrepModel& model, SamplingPath path, int32_t count, uint32_t seed)
{
    RandomStream reference_stream(seed);
    SamplingWork work(model.n);
    std::vector<double> expected(count);
    sample_block_reference(model, reference_stream, work, count, expected.data());

    RandomStream batched_stream(seed);
    BatchedSampler sampler(model, path);
    std::vector<double> actual(count);
    sampler.sample_block(batched_stream, count, actual.data());

    for (int32_t i = 0; i < count; ++i)
        ASSERT_EQ(bits(actual[i]), bits(expected[i]))
            << sampling_path_name(path) << ", sampling " << i << " of " << count << ": " << actual[i] << " vs "
            << expected[i];
    EXPECT_EQ(batched_stream.next_u32(), reference_stream.next_u32())
        << sampling_path_name(path) << ": stream position after " << count << " samplings";
}

// Counts around every batch boundary of a path with batch size B.
std::vector<int32_t> counts_around_batches(int32_t batch)
{
    return {0, 1, batch - 1, batch, batch + 1, 2 * batch + 1, 3 * batch - 1};
}

void expect_same_on_every_path(const PrepModel& model, uint32_t seed)
{
    for (const SamplingPath path : available_sampling_paths()) {
        const int32_t batch = BatchedSampler(model, path).batch_size();
        for (const int32_t count : counts_around_batches(batch)) {
            SCOPED_TRACE(std::string(sampling_path_name(path)) + ", count " + std::to_string(count));
            expect_same_as_reference(model, path, count, seed);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

struct ModelCase {
    const char* name;
    int n;
    int w;
    Tables tables;
};

// Names the case in test listings and failure messages instead of dumping its bytes.
void PrintTo(const ModelCase& c, std::ostream* out)
{
    *out << c.name << " (" << c.n << " markers, window " << c.w << ")";
}

class BatchedMatchesReference : public testing::TestWithParam<ModelCase> {};

TEST_P(BatchedMatchesReference, BitForBitAroundEveryBatchBoundary)
{
    const ModelCase& c = GetParam();
    const PrepModel model = load_model(random_set(c.n, c.w, c.tables, 1000 + c.n * 31 + c.w));
    expect_same_on_every_path(model, 20240607u + static_cast<uint32_t>(c.n));
}

// Windows: none, one marker, shorter and longer than a group of markers, longer than the chunk
// of markers laid out at once (so the statistics window slides), and longer than the chromosome.
INSTANTIATE_TEST_SUITE_P(
    Models, BatchedMatchesReference,
    testing::Values(ModelCase{"no_markers", 0, 3, Tables::none},
                    ModelCase{"one_marker", 1, 2, Tables::several},
                    ModelCase{"window_0", 37, 0, Tables::mixed},
                    ModelCase{"window_1", 41, 1, Tables::several},
                    ModelCase{"window_2", 23, 2, Tables::single},
                    ModelCase{"window_3", 29, 3, Tables::unordered},
                    ModelCase{"window_5", 30, 5, Tables::mixed},
                    ModelCase{"fewer_markers_than_window", 13, 20, Tables::mixed},
                    ModelCase{"window_equal_markers", 17, 17, Tables::several},
                    ModelCase{"unscaled", 50, 7, Tables::none},
                    ModelCase{"several_chunks", 700, 9, Tables::mixed},
                    ModelCase{"sliding_window", 1500, 300, Tables::unordered}),
    [](const testing::TestParamInfo<ModelCase>& param_info) { return std::string(param_info.param.name); });

// Statistics exactly at breakpoints. One marker with window 0, so the max stat of sampling k is
// |y_k * factor|, y_k = draw k * deviation + 0.0: the tables can be built from the stream's own
// normals, and no other marker hides a wrong factor.
class ExactBreakpoints : public testing::Test {
protected:
    static constexpr int samplings = 24;
    static constexpr uint32_t seed = 77;

    std::vector<double> statistics() const
    {
        std::vector<double> normals(samplings);
        RandomStream(seed).fill_gaussian(normals.data(), samplings);
        for (double& y : normals) y = y * 1.0 + 0.0;  // deviation 1, window sum 0.0
        return normals;
    }

    // Factor k is 1 + 0.37 k for odd k and 0.001 (k + 1) for even k: next to a tiny factor the
    // rounding of an interpolation's slope times offset shows in the result.
    static void expect_same_with_breakpoints(const std::vector<double>& non_positive,
                                             const std::vector<double>& positive)
    {
        PrepSet set = independent_markers(1);
        for (const std::vector<double>* b : {&non_positive, &positive}) {
            set.section_counts.push_back(static_cast<int>(b->size()));
            set.scale.insert(set.scale.end(), b->begin(), b->end());
            for (std::size_t k = 0; k < b->size(); ++k)
                set.scale.push_back(k % 2 ? 1.0 + 0.37 * k : 0.001 * (k + 1));
        }
        const PrepModel model = load_model(set);
        for (const SamplingPath path : available_sampling_paths())
            expect_same_as_reference(model, path, samplings, seed);
    }
};

// Every statistic is a breakpoint of its side, ordered away from 0.0: the interpolation that
// starts at it gives exactly its factor, the one that ends at it (the wrong interval) is off in
// the last bits for some of them.
TEST_F(ExactBreakpoints, EveryStatisticIsAnOrderedBreakpoint)
{
    std::vector<double> non_positive;
    std::vector<double> positive;
    for (const double y : statistics()) (y > 0.0 ? positive : non_positive).push_back(y);
    const auto by_magnitude = [](double l, double r) { return std::fabs(l) < std::fabs(r); };
    std::sort(non_positive.begin(), non_positive.end(), by_magnitude);
    std::sort(positive.begin(), positive.end(), by_magnitude);
    expect_same_with_breakpoints(non_positive, positive);
}

// On each side the first statistic that falls there is breakpoint 0, followed by half of it: a
// statistic at breakpoint 0 gets factor 0, where missing the first test would fall through to the
// last factor.
TEST_F(ExactBreakpoints, StatisticAtFirstBreakpoint)
{
    const std::vector<double> all = statistics();
    const double non_positive = *std::find_if(all.begin(), all.end(), [](double y) { return y <= 0.0; });
    const double positive = *std::find_if(all.begin(), all.end(), [](double y) { return y > 0.0; });
    expect_same_with_breakpoints({non_positive, 0.5 * non_positive}, {positive, 0.5 * positive});
}

// Infinite and NaN values, placed so that the max stats stay a mix of finite values and +inf:
// marker 5 has an infinite last factor (and so infinite slopes) beyond 1.8 on its positive side,
// reached in a few samplings; marker 9 a NaN factor on its non-positive side; marker 12 a NaN
// first breakpoint on its positive side; marker 55 a NaN coefficient, so its statistic and every
// later one are NaN; marker 59 an infinite deviation with zero factors, so inf * 0 = NaN. The
// maximum passes over the NaNs.
TEST(BatchedSampling, InfiniteAndNanValues)
{
    constexpr int n = 60;
    constexpr int w = 3;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> coefficient(-0.3, 0.3);
    PrepSet set = independent_markers(n);
    set.w = w;
    for (int i = 0; i < n * w; ++i) set.coefficients.push_back(coefficient(rng));
    set.deviations[59] = infinity;
    const auto add_table = [&set](const std::vector<double>& b, const std::vector<double>& f) {
        set.section_counts.push_back(static_cast<int>(b.size()));
        set.scale.insert(set.scale.end(), b.begin(), b.end());
        set.scale.insert(set.scale.end(), f.begin(), f.end());
    };
    for (int j = 0; j < n; ++j) {
        if (j == 9) add_table({-1.0}, {nan_value});
        else if (j == 59) add_table({-1.0}, {0.0});
        else add_table({-1.0, -2.0}, {1.1, 1.3});
        if (j == 5) add_table({0.5, 1.8, 2.6}, {1.2, 1.3, infinity});
        else if (j == 12) add_table({nan_value, 1.0}, {1.5, 2.0});
        else if (j == 59) add_table({1.0}, {0.0});
        else add_table({1.0, 2.0}, {1.1, 1.3});
    }
    PrepModel model = load_model(set);
    // The files cannot carry a NaN coefficient; statistics still become NaN through infinities.
    model.coefficients[55 * w + 1] = nan_value;
    expect_same_on_every_path(model, 99);

    std::vector<double> max_stats(200);
    RandomStream stream(99);
    SamplingWork work(n);
    sample_block_reference(model, stream, work, 200, max_stats.data());
    const auto infinite = std::count(max_stats.begin(), max_stats.end(), infinity);
    EXPECT_GT(infinite, 0);
    EXPECT_LT(infinite, 200);
}

// Consecutive blocks continue the stream: two calls give what one call of both sizes gives.
TEST(BatchedSampling, ConsecutiveBlocksContinueTheStream)
{
    const PrepModel model = load_model(random_set(90, 12, Tables::mixed, 8));
    for (const SamplingPath path : available_sampling_paths()) {
        RandomStream reference_stream(3);
        SamplingWork work(model.n);
        std::vector<double> expected(70);
        sample_block_reference(model, reference_stream, work, 70, expected.data());

        RandomStream stream(3);
        BatchedSampler sampler(model, path);
        std::vector<double> actual(70);
        sampler.sample_block(stream, 23, actual.data());
        sampler.sample_block(stream, 47, actual.data() + 23);
        for (int i = 0; i < 70; ++i)
            ASSERT_EQ(bits(actual[i]), bits(expected[i])) << sampling_path_name(path) << ", " << i;
    }
}

// A sampler built with the default path follows the forced path and gives the reference values on each.
TEST(BatchedSampling, RunBlockCallOnEveryForcedPath)
{
    const PrepModel model = load_model(random_set(64, 6, Tables::mixed, 11));
    const SamplingPath chosen = active_sampling_path();
    for (const SamplingPath path : available_sampling_paths()) {
        force_sampling_path(path);
        EXPECT_EQ(active_sampling_path(), path);
        RandomStream reference_stream(5);
        SamplingWork work(model.n);
        std::vector<double> expected(45);
        sample_block_reference(model, reference_stream, work, 45, expected.data());
        RandomStream stream(5);
        std::vector<double> actual(45);
        BatchedSampler(model).sample_block(stream, 45, actual.data());
        for (int i = 0; i < 45; ++i)
            ASSERT_EQ(bits(actual[i]), bits(expected[i])) << sampling_path_name(path) << ", " << i;
    }
    force_sampling_path(chosen);
}

// The bulk fill gives the outputs of next_u32 from any position within a state block.
TEST(RandomStreamBulk, FillMatchesSingleOutputsFromAnyPosition)
{
    for (const int skipped : {0, 1, 396, 623, 624, 625}) {
        for (const int count : {1, 227, 624, 1500}) {
            RandomStream single(2024);
            RandomStream bulk(2024);
            for (int i = 0; i < skipped; ++i) {
                single.next_u32();
                bulk.next_u32();
            }
            std::vector<uint32_t> outputs(count);
            bulk.fill_u32(outputs.data(), count);
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(outputs[i], single.next_u32()) << skipped << ", " << count << ", " << i;
            EXPECT_EQ(bulk.next_u32(), single.next_u32());
        }
    }
}

}  // namespace
