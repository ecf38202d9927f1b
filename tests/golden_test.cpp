// The max stat file that users rely on staying the same from version to version: the bundled
// example chromosome chr1 (150 markers, window 4), 64 samplings, seed 1001, the seed the example
// script gives chr1.
//
// golden/chr1_n64_seed1001.maxstat was written once by `kelbo_2run example/data/chr1 <file> 64 1001`
// and is the first 512 bytes of the example's chr1.maxstat of 10000 samplings as the first
// release wrote it. A file that differs from it changes every user's results: replace it only
// on purpose, and say so in the release notes. The test below also checks it against Python's
// random module and a rederivation of the sampling in Python, so it is not only our own output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mathkit/random_stream.h"
#include "sampler/batched_sampling.h"
#include "sampler/kelbo_2run.h"
#include "tests/prep_files.h"
#include "tests/test_support.h"

namespace {

const std::string prep_name = KELBO_SOURCE_DIR "/example/data/chr1";
const std::string golden_path = KELBO_SOURCE_DIR "/tests/golden/chr1_n64_seed1001.maxstat";
constexpr int32_t golden_samplings = 64;
constexpr uint32_t golden_seed = 1001;

uint64_t bits(double value)
{
    uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

void expect_golden_bits(const std::vector<double>& values)
{
    const std::vector<double> golden = read_doubles(golden_path);
    ASSERT_EQ(golden.size(), static_cast<std::size_t>(golden_samplings));
    ASSERT_EQ(values.size(), golden.size());
    for (std::size_t i = 0; i < golden.size(); ++i)
        EXPECT_EQ(bits(values[i]), bits(golden[i])) << "sampling " << i << ": " << values[i] << " vs " << golden[i];
}

const PrepModel& chr1_model()
{
    static const PrepModel model = read_prep_files(prep_name);
    return model;
}

TEST(GoldenMaxStats, ReferenceSampling)
{
    RandomStream stream(golden_seed);
    SamplingWork work(chr1_model().n);
    std::vector<double> values(golden_samplings);
    sample_block_reference(chr1_model(), stream, work, golden_samplings, values.data());
    expect_golden_bits(values);
}

// One test per kernel, so that a machine without a kernel's instructions reports it as not run.
class GoldenMaxStatsOnPath : public testing::TestWithParam<SamplingPath> {};

TEST_P(GoldenMaxStatsOnPath, BatchedSampling)
{
    const SamplingPath path = GetParam();
    const std::vector<SamplingPath> available = available_sampling_paths();
    if (std::find(available.begin(), available.end(), path) == available.end())
        GTEST_SKIP() << "this CPU cannot run the " << sampling_path_name(path) << " kernel: not checked";
    RandomStream stream(golden_seed);
    BatchedSampler sampler(chr1_model(), path);
    std::vector<double> values(golden_samplings);
    sampler.sample_block(stream, golden_samplings, values.data());
    expect_golden_bits(values);
}

INSTANTIATE_TEST_SUITE_P(Kernels, GoldenMaxStatsOnPath,
                         testing::Values(SamplingPath::portable, SamplingPath::avx2, SamplingPath::avx512),
                         [](const testing::TestParamInfo<SamplingPath>& param_info) {
                             return std::string(sampling_path_name(param_info.param));
                         });

TEST(GoldenMaxStats, ProgramWritesTheGoldenFile)
{
    TempDir dir;
    const std::string out = dir.path("chr1.maxstat");
    const CommandResult result =
        run_program({KELBO_2RUN, prep_name, out, std::to_string(golden_samplings), std::to_string(golden_seed)});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_text(out), read_text(golden_path));
}

// Python draws the normals with its own random module and logarithm and sine, then samples with
// the rederived model, reading the prep files itself. Only the normals can differ from ours, by
// a few ulp (see the random stream tests); the window sums and the scaling carry that through.
// When the file was made, 60 of the 64 values were identical and the other four 1 ulp apart.
const char python_golden_script[] = R"(
import math, random, struct
def doubles(suffix):
    data = open(prefix + suffix, 'rb').read()
    return list(struct.unpack('<%dd' % (len(data) // 8), data))
n = len(open(prefix + '.txt_polySNPs').read().splitlines())
w = int(open(prefix + '.txt_wsize').read().split()[0])
coefficients = doubles('.bin_convec')
deviations = doubles('.bin_constd')
counts = [int(word) for word in open(prefix + '.txt_nsec').read().split()]
scale = doubles('.bin_scale')
r = random.Random(seed)
draws = []
for _ in range(samplings * n):
    u1 = r.random()
    u2 = r.random()
    draws.append(math.sqrt(-2.0 * math.log(1.0 - u1)) * math.sin(2.0 * math.pi * u2))
)";

TEST(GoldenMaxStats, AgreesWithPythonWithinAFewUlp)
{
    const std::string output = run_python("prefix = '" + prep_name + "'\nseed = " + std::to_string(golden_seed) +
                                          "\nsamplings = " + std::to_string(golden_samplings) + "\n" +
                                          python_golden_script + python_sampler);
    const std::vector<double> golden = read_doubles(golden_path);
    ASSERT_EQ(golden.size(), static_cast<std::size_t>(golden_samplings));
    std::istringstream lines(output);
    for (int32_t i = 0; i < golden_samplings; ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << output;
        const double expected = std::strtod(line.c_str(), nullptr);
        EXPECT_LE(ulp_distance(golden[i], expected), 2) << "sampling " << i << ": " << golden[i] << " vs " << expected;
    }
}

}  // namespace
