// Accuracy of our logarithm and sine against mpmath, bit-identical vector lanes, and the
// normal-value transform against Python's own formula.

// The vector types below are used without AVX enabled: GCC lowers them, and warns about an ABI
// change for vector return values that does not matter for the inlined templates.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "mathkit/elementary.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef double vd8 __attribute__((vector_size(64)));
typedef double vd4 __attribute__((vector_size(32)));

constexpr double two_pi = 2.0 * 3.141592653589793;

// An argument and its exact function value as hi + lo, with the ulp at that value.
struct Reference {
    double arg;
    double hi;
    double lo;
    double ulp;
};

double parse_double(std::istringstream& in)
{
    std::string token;
    in >> token;
    return std::strtod(token.c_str(), nullptr);
}

// Lines "<tag> arg hi lo ulp" in hex floats, tag L (log) or S (sine).
void parse_references(const std::string& text, std::vector<Reference>& log_refs, std::vector<Reference>& sin_refs)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        Reference ref;
        ref.arg = parse_double(in);
        ref.hi = parse_double(in);
        ref.lo = parse_double(in);
        ref.ulp = parse_double(in);
        (tag == "L" ? log_refs : sin_refs).push_back(ref);
    }
}

// Points: uniform and log-spread y = 1 - u1 on the 2^-53 grid, values next to 1, next to the
// sqrt(2)/2 split of every binade; x = (2 pi) * u2 uniform, next to each k pi/2 and each
// quadrant boundary (2k + 1) pi/4. Reference values from mpmath at 200 bits.
const char* const reference_script = R"PY(
import math, random, sys, mpmath
mpmath.mp.prec = 200
rng = random.Random(7331)
TWO_PI = 2.0 * math.pi
ULP_ONE = 2.0 ** -53

log_points = [1.0, 1.0 - ULP_ONE, 1.0 - 2 * ULP_ONE, 0.5, 0.5 + ULP_ONE, 0.5 - ULP_ONE,
              ULP_ONE, 2 * ULP_ONE, 3 * ULP_ONE]
log_points += [1.0 - j * ULP_ONE for j in range(3, 2000)]
for e in range(0, 53):
    centre = round(math.sqrt(0.5) * 2.0 ** (53 - e))
    log_points += [(centre + j) * ULP_ONE for j in range(-3, 4) if centre + j >= 1]
for _ in range(50000):
    log_points.append(1.0 - rng.getrandbits(53) * ULP_ONE)
for _ in range(50000):
    j = rng.getrandbits(53) >> rng.randrange(54)
    log_points.append(max(j, 1) * ULP_ONE)

def neighbours(centre, count):
    out = [centre]
    up = down = centre
    for _ in range(count):
        up = math.nextafter(up, math.inf)
        down = math.nextafter(down, -math.inf)
        out += [up, down]
    return out

sin_points = [0.0, TWO_PI * ULP_ONE, TWO_PI * (1.0 - ULP_ONE), math.pi, math.pi / 2]
for k in range(1, 5):
    sin_points += neighbours(float(k * mpmath.pi / 2), 64)
for k in range(8):
    sin_points += neighbours(float((2 * k + 1) * mpmath.pi / 4), 4)
for _ in range(100000):
    sin_points.append(TWO_PI * (rng.getrandbits(53) * ULP_ONE))
sin_points = [x for x in sin_points if 0.0 <= x < TWO_PI]

def emit(tag, arg, exact):
    hi = float(exact)
    lo = float(exact - hi)
    ulp = 0.0 if exact == 0 else 2.0 ** (mpmath.frexp(exact)[1] - 53)
    out.append("%s %s %s %s %s" % (tag, arg.hex(), hi.hex(), lo.hex(), ulp.hex()))

out = []
for y in log_points:
    emit("L", y, mpmath.log(mpmath.mpf(y)))
for x in sin_points:
    emit("S", x, mpmath.sin(mpmath.mpf(x)))
with open(sys.argv[1], "w") as f:
    f.write("\n".join(out) + "\n")
)PY";

class ElementaryAccuracy : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!python_has_module("mpmath")) return;
        TempDir dir;
        write_text(dir.path("refs.py"), reference_script);
        const CommandResult run = run_program({"/bin/sh", "-c", "exec python3 " + dir.path("refs.py") + " " + dir.path("refs.txt")});
        ASSERT_EQ(run.status, 0) << run.err;
        parse_references(read_text(dir.path("refs.txt")), log_refs_, sin_refs_);
    }

    void SetUp() override { SKIP_UNLESS_PYTHON_HAS("mpmath"); }

    // Largest error in ulps of the exact value; an exact zero (log 1, sin 0) must come back as +0.
    template <class F>
    static void expect_within_one_ulp(const std::vector<Reference>& refs, F function)
    {
        ASSERT_GT(refs.size(), 100000u);
        double worst = 0.0;
        double worst_arg = 0.0;
        for (const Reference& ref : refs) {
            const double got = function(ref.arg);
            if (ref.ulp == 0.0) {
                EXPECT_EQ(std::bit_cast<uint64_t>(got), 0u) << std::hexfloat << ref.arg;
                continue;
            }
            // got and hi are within a few ulps of each other, so got - hi is exact.
            const double error = std::fabs(((got - ref.hi) - ref.lo) / ref.ulp);
            if (error > worst) {
                worst = error;
                worst_arg = ref.arg;
            }
        }
        EXPECT_LE(worst, 1.0) << "at " << std::hexfloat << worst_arg;
    }

    static std::vector<Reference> log_refs_;
    static std::vector<Reference> sin_refs_;
};

std::vector<Reference> ElementaryAccuracy::log_refs_;
std::vector<Reference> ElementaryAccuracy::sin_refs_;

TEST_F(ElementaryAccuracy, LogUnitWithinOneUlpOfMpmath)
{
    expect_within_one_ulp(log_refs_, [](double y) { return kmath::log_unit(y); });
}

TEST_F(ElementaryAccuracy, SineWithinOneUlpOfMpmath)
{
    expect_within_one_ulp(sin_refs_, [](double x) { return kmath::sin_two_pi_range(x); });
}

// Uniform pairs on the 2^-53 grid, shuffled so that each vector mixes lanes of different kinds:
// u1 at 0, next to 0 (log near 0) and next to 1 (tiny y); u2 putting x next to each k pi/2.
std::vector<std::pair<double, double>> mixed_uniform_pairs()
{
    constexpr double grid = 0x1p-53;
    std::mt19937_64 random(99);
    std::vector<double> u1s = {0.0, grid, 2 * grid, 1.0 - grid, 1.0 - 2 * grid, 0.5, 1.0 - 0x1p-30};
    std::vector<double> u2s = {0.0, grid, 1.0 - grid};
    for (double quarter : {0.25, 0.5, 0.75}) {
        for (int j = -8; j <= 8; ++j) u2s.push_back(quarter + j * grid);
    }
    for (int i = 0; i < 20000; ++i) {
        u1s.push_back(static_cast<double>(random() >> 11) * grid);
        u2s.push_back(static_cast<double>(random() >> 11) * grid);
        const uint64_t bits = random() >> 11;
        const uint64_t steps_below_one = std::max<uint64_t>(bits >> (random() % 53), 1);
        u1s.push_back(1.0 - static_cast<double>(steps_below_one) * grid);
    }
    std::shuffle(u1s.begin(), u1s.end(), random);
    std::shuffle(u2s.begin(), u2s.end(), random);
    std::vector<std::pair<double, double>> pairs;
    for (size_t i = 0; i < u1s.size(); ++i) pairs.emplace_back(u1s[i], u2s[i % u2s.size()]);
    return pairs;
}

template <class V>
void expect_lanes_match_scalar(const std::vector<std::pair<double, double>>& pairs)
{
    constexpr size_t width = sizeof(V) / sizeof(double);
    for (size_t start = 0; start + width <= pairs.size(); start += width) {
        V u1{};
        V u2{};
        for (size_t lane = 0; lane < width; ++lane) {
            u1[lane] = pairs[start + lane].first;
            u2[lane] = pairs[start + lane].second;
        }
        const V logs = kmath::log_unit<V>(1.0 - u1);
        const V sines = kmath::sin_two_pi_range<V>(two_pi * u2);
        const V normals = kmath::box_muller<V>(u1, u2);
        for (size_t lane = 0; lane < width; ++lane) {
            const double a = u1[lane];
            const double b = u2[lane];
            ASSERT_EQ(std::bit_cast<uint64_t>(logs[lane]), std::bit_cast<uint64_t>(kmath::log_unit(1.0 - a)))
                << std::hexfloat << "log at u1 = " << a;
            ASSERT_EQ(std::bit_cast<uint64_t>(sines[lane]), std::bit_cast<uint64_t>(kmath::sin_two_pi_range(two_pi * b)))
                << std::hexfloat << "sin at u2 = " << b;
            ASSERT_EQ(std::bit_cast<uint64_t>(normals[lane]), std::bit_cast<uint64_t>(kmath::box_muller(a, b)))
                << std::hexfloat << "box_muller at " << a << ", " << b;
        }
    }
}

TEST(ElementaryLanes, VectorInstantiationsGiveTheScalarBits)
{
    const std::vector<std::pair<double, double>> pairs = mixed_uniform_pairs();
    expect_lanes_match_scalar<vd8>(pairs);
    expect_lanes_match_scalar<vd4>(pairs);
}

// Python computes sqrt(-2 log(1 - u1)) * sin(2 pi u2) with its own math library on the same
// uniforms (random values, plus u1 near 1 and u2 near 1/2 and 1 where the result is extreme or tiny).
TEST(ElementaryBoxMuller, MatchesPythonFormula)
{
    const std::string out = run_python(R"PY(
import math, random
rng = random.Random(4242)
grid = 2.0 ** -53
pairs = [(rng.getrandbits(53) * grid, rng.getrandbits(53) * grid) for _ in range(20000)]
pairs += [(1.0 - grid, 0.25), (1.0 - grid, 0.5 - grid), (0.5, 0.5), (0.5, 1.0 - grid),
          (grid, 0.75), (0.1, 0.5 + grid), (0.9, grid)]
for u1, u2 in pairs:
    print(u1.hex(), u2.hex(), (math.sqrt(-2.0 * math.log(1.0 - u1)) * math.sin(2.0 * math.pi * u2)).hex())
)PY");
    std::istringstream lines(out);
    std::string line;
    int compared = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        const double u1 = parse_double(in);
        const double u2 = parse_double(in);
        const double expected = parse_double(in);
        const double got = kmath::box_muller(u1, u2);
        const double tolerance = std::max(4.0 * std::ldexp(std::fabs(expected), -52), 1e-15);
        EXPECT_NEAR(got, expected, tolerance) << std::hexfloat << "u1 = " << u1 << ", u2 = " << u2;
        ++compared;
    }
    EXPECT_EQ(compared, 20007);
}

}  // namespace
