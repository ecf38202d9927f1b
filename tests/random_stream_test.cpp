// The random stream against Python's random module, which is MT19937 seeded by the reference
// key-array initialisation and whose random() is the same 53-bit uniform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mathkit/random_stream.h"
#include "tests/test_support.h"

namespace {

const uint32_t oracle_seeds[] = {0u, 1u, 4294967295u};
constexpr int raw_count = 2000;       // past three refills of the 624-word state
constexpr int uniform_count = 1500;   // each followed by one raw word
constexpr int normal_count = 20000;

// What Python's random module gives for one seed.
struct OracleDraws {
    std::vector<uint32_t> raw;           // getrandbits(32) from a fresh generator
    std::vector<double> uniforms;        // random() from a fresh generator, alternating with
    std::vector<uint32_t> words_between; // getrandbits(32)
    std::vector<double> normals;         // the normal-value formula from a fresh generator
};

// The script first checks that the oracle is the reference generator, with the published
// init_by_array test vector for the key {0x123, 0x234, 0x345, 0x456} (Python builds the key
// from the 32-bit words of the seed, least significant first). Our stream takes a one-element
// key only, so that vector can be checked on the oracle but not on the stream itself.
const char oracle_script[] = R"(
import math, random
ref = random.Random(0x123 + (0x234 << 32) + (0x345 << 64) + (0x456 << 96))
assert [ref.getrandbits(32) for _ in range(5)] == [1067595299, 955945823, 477289528, 4107218783, 4228976476]
out = []
for seed in seeds:
    r = random.Random(seed)
    out += [str(r.getrandbits(32)) for _ in range(raw_count)]
    r = random.Random(seed)
    for _ in range(uniform_count):
        out.append(float.hex(r.random()))
        out.append(str(r.getrandbits(32)))
    r = random.Random(seed)
    for _ in range(normal_count):
        u1 = r.random(); u2 = r.random()
        out.append(float.hex(math.sqrt(-2.0 * math.log(1.0 - u1)) * math.sin(2.0 * math.pi * u2)))
print('\n'.join(out))
)";

// Python starts slowly, so it runs once for all tests of this file.
const std::vector<OracleDraws>& python_oracle()
{
    static const std::vector<OracleDraws> draws = [] {
        std::string seeds = "seeds = [";
        for (const uint32_t seed : oracle_seeds) seeds += std::to_string(seed) + ",";
        std::istringstream lines(run_python(seeds + "]\nraw_count, uniform_count, normal_count = " +
                                            std::to_string(raw_count) + ", " + std::to_string(uniform_count) +
                                            ", " + std::to_string(normal_count) + "\n" + oracle_script));
        auto next_line = [&lines] {
            std::string line;
            std::getline(lines, line);
            return line;
        };
        std::vector<OracleDraws> all(std::size(oracle_seeds));
        for (OracleDraws& d : all) {
            for (int i = 0; i < raw_count; ++i) d.raw.push_back(static_cast<uint32_t>(std::stoul(next_line())));
            for (int i = 0; i < uniform_count; ++i) {
                d.uniforms.push_back(std::strtod(next_line().c_str(), nullptr));
                d.words_between.push_back(static_cast<uint32_t>(std::stoul(next_line())));
            }
            for (int i = 0; i < normal_count; ++i) d.normals.push_back(std::strtod(next_line().c_str(), nullptr));
        }
        return all;
    }();
    return draws;
}

TEST(MtStream, RawOutputsMatchPythonAcrossSeveralRefills)
{
    for (std::size_t s = 0; s < std::size(oracle_seeds); ++s) {
        const OracleDraws& expected = python_oracle()[s];
        RandomStream stream(oracle_seeds[s]);
        for (int i = 0; i < raw_count; ++i)
            ASSERT_EQ(stream.next_u32(), expected.raw[i]) << "seed " << oracle_seeds[s] << ", output " << i;
    }
}

// Uniforms and raw words alternate, so a uniform that takes other than two words shows up.
TEST(MtStream, UniformsMatchPythonRandomBitForBit)
{
    for (std::size_t s = 0; s < std::size(oracle_seeds); ++s) {
        const OracleDraws& expected = python_oracle()[s];
        RandomStream stream(oracle_seeds[s]);
        for (int i = 0; i < uniform_count; ++i) {
            const double u = stream.next_uniform();
            ASSERT_EQ(u, expected.uniforms[i]) << "seed " << oracle_seeds[s] << ", uniform " << i;
            ASSERT_GE(u, 0.0);
            ASSERT_LT(u, 1.0);
            ASSERT_EQ(stream.next_u32(), expected.words_between[i]) << "seed " << oracle_seeds[s] << ", word " << i;
        }
    }
}

// The normal values are sqrt(-2 log(1 - u1)) * sin(2 pi u2) from consecutive uniform pairs.
// Our log and sin are within 1 ulp, Python's (the C library's) within about half an ulp, so
// the two results may differ by a few ulp but never more.
TEST(GaussianDraws, MatchTheFormulaInPythonWithinFourUlp)
{
    for (std::size_t s = 0; s < std::size(oracle_seeds); ++s) {
        const OracleDraws& expected = python_oracle()[s];
        RandomStream stream(oracle_seeds[s]);
        std::vector<double> drawn(normal_count);
        stream.fill_gaussian(drawn.data(), normal_count);
        for (int i = 0; i < normal_count; ++i)
            ASSERT_LE(ulp_distance(drawn[i], expected.normals[i]), 4)
                << "seed " << oracle_seeds[s] << ", normal " << i << ": " << drawn[i] << " vs " << expected.normals[i];
    }
}

// Samplings take n normal values each from one unbroken sequence: draws requested in parts
// of any size (zero included) are the draws of one request, and each normal value uses exactly
// four 32-bit words (two uniforms), so nothing is held back or skipped between requests.
TEST(GaussianDraws, RequestsOfAnySizeContinueOneSequence)
{
    const int request_sizes[] = {1, 0, 2, 3, 0, 5, 1, 7, 4};
    int total = 0;
    for (const int size : request_sizes) total += size;

    RandomStream whole(12345u);
    std::vector<double> expected(total);
    whole.fill_gaussian(expected.data(), total);

    RandomStream in_parts(12345u);
    std::vector<double> drawn(total);
    int offset = 0;
    for (const int size : request_sizes) {
        in_parts.fill_gaussian(drawn.data() + offset, size);
        offset += size;
    }
    EXPECT_EQ(drawn, expected);

    RandomStream words(12345u);
    for (int i = 0; i < 4 * total; ++i) words.next_u32();
    EXPECT_EQ(in_parts.next_u32(), words.next_u32());
}

}  // namespace
