// The normal distribution function and its inverse against mpmath at 50 digits; special values,
// symmetry and monotonicity of the inverse between neighbouring doubles.
#include "mathkit/normal_dist.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double smallest_subnormal = std::numeric_limits<double>::denorm_min();
constexpr double smallest_normal = std::numeric_limits<double>::min();

std::string hex(double value)
{
    char text[64];
    // "%a" prints the exact binary value as a hex float, so the script's float.fromhex reads back
    // the very same double with no decimal rounding on either side.
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

double step_up(double p, int steps)
{
    // Each nextafter moves one representable double towards +infinity; from 0.5 one step gives 0.5
    // + 2^-53, since doubles in [0.5, 1) are 2^-53 apart.
    for (int i = 0; i < steps; ++i) p = std::nextafter(p, infinity);
    return p;
}

double step_down(double p, int steps)
{
    // One step down from 1.0 gives 1 - 2^-53, the largest double below one, which is the top of
    // the upper range.
    for (int i = 0; i < steps; ++i) p = std::nextafter(p, -infinity);
    return p;
}

// count points spread evenly in log10 between 10^low and 10^high.
std::vector<double> log_spaced(double low, double high, int count)
{
    std::vector<double> points;
    // These are the midpoints of count equal slices of the exponent interval, so both ends are
    // left out: low -10, high 0 and count 2 give 10^-7.5 and 10^-2.5.
    for (int i = 0; i < count; ++i) points.push_back(std::pow(10.0, low + (high - low) * (i + 0.5) / count));
    return points;
}

// p and its neighbours within `reach` doubles on either side.
std::vector<double> around(double p, int reach)
{
    std::vector<double> points;
    // A negative k steps down by -k, so the points come out ascending with p itself at index
    // reach, 2 * reach + 1 points in all.
    for (int k = -reach; k <= reach; ++k) points.push_back(k < 0 ? step_down(p, -k) : step_up(p, k));
    return points;
}

void append(std::vector<double>& to, const std::vector<double>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// Probabilities to check, grouped by the part of (0, 1) they probe.
std::map<std::string, std::vector<double>> accuracy_points()
{
    std::map<std::string, std::vector<double>> ranges;

    // std::map keeps references valid when later keys are inserted, so each reference goes on
    // naming its own vector while the other ranges are added.
    std::vector<double>& far_tail = ranges["far tail, p below 1e-300"];
    far_tail = {smallest_subnormal, 2 * smallest_subnormal, 3 * smallest_subnormal, 1e-320, 1e-315, 1e-310,
                step_down(smallest_normal, 1), smallest_normal, 5e-301};
    append(far_tail, around(0x1p-1000, 2));
    // 10^-323.3 lies just above the smallest subnormal, so the first points fall among the few
    // smallest subnormals, and neighbouring points may round to the same double.
    append(far_tail, log_spaced(-323.3, -300, 80));

    std::vector<double>& tail = ranges["tail, 1e-300 to 1e-10"];
    tail = {1e-300, 1e-200, 1e-100, 1e-20};
    append(tail, log_spaced(-300, -10, 200));

    std::vector<double>& body = ranges["body, 1e-10 to 0.5"];
    append(body, log_spaced(-10, std::log10(0.5), 200));
    // These are 100 evenly spaced points from 0.02 to 0.5, offset by 0.37 of a step so that none
    // lands on a round decimal; the first is 0.02 + 0.48 * 0.37 / 100 = 0.021776.
    for (int i = 0; i < 100; ++i) body.push_back(0.02 + 0.48 * (i + 0.37) / 100);
    append(body, around(0.25, 2));
    append(body, around(0.02425, 2));

    std::vector<double>& centre = ranges["near 0.5"];
    // These are the 20 doubles on each side of 0.5; the spacing is 2^-54 below it and 2^-53 above,
    // so the two sides are not mirror images.
    for (int k = 1; k <= 20; ++k) {
        centre.push_back(step_down(0.5, k));
        centre.push_back(step_up(0.5, k));
    }
    // The offsets 0.7 * 10^-j reach below the spacing near 0.5 by j = 16, where the sum rounds to
    // a double only one step from 0.5.
    for (int j = 1; j <= 16; ++j) {
        centre.push_back(0.5 - 0.7 * std::pow(10.0, -j));
        centre.push_back(0.5 + 0.7 * std::pow(10.0, -j));
    }

    std::vector<double>& upper = ranges["upper half, up to 1 - 2^-53"];
    for (int k = 1; k <= 20; ++k) upper.push_back(step_down(1.0, k));
    // Taking 1 - q for q from 1e-16 to 0.5 probes the upper tail through the complement; near q =
    // 1e-16 the subtraction rounds to one of the few doubles just below one.
    for (const double q : log_spaced(-16, std::log10(0.5), 150)) upper.push_back(1.0 - q);
    append(upper, around(0.75, 2));
    return ranges;
}

// Reads lines "<range>\t<p>\t<x>" from the data file, solves Phi(x) = p at 50 digits (Newton on
// log Phi from a rough start), and prints "<range>\t<largest |x - exact| in ulps of exact>".
const char* const reference_script = R"PY(
import sys
from mpmath import mp, mpf, log, sqrt, ncdf, npdf, floor
mp.dps = 50

def inverse_normal(p):
    if p > 0.5:
        return -inverse_normal(1 - p)
    if p == 0.5:
        return mpf(0)
    t = sqrt(-2 * log(p))
    x = -(t - (mpf('2.515517') + mpf('0.802853') * t + mpf('0.010328') * t**2)
          / (1 + mpf('1.432788') * t + mpf('0.189269') * t**2 + mpf('0.001308') * t**3))
    for _ in range(100):
        c = ncdf(x)
        step = (log(c) - log(p)) * c / npdf(x)
        x -= step
        if abs(step) < mpf(10)**-45 * max(1, abs(x)):
            return x
    raise RuntimeError('no convergence for p = %r' % p)

def ulp(value):
    return mpf(2) ** (int(floor(log(abs(value), 2))) - 52)

worst = {}
for line in open(DATA_PATH):
    name, p, x = line.rstrip('\n').split('\t')
    exact = inverse_normal(mpf(float.fromhex(p)))
    error = abs(mpf(float.fromhex(x)) - exact) / ulp(exact)
    worst[name] = max(worst.get(name, 0), float(error))
for name, error in worst.items():
    print('%s\t%r' % (name, error))
)PY";

TEST(NormalDistInverse, WithinFourUlpsOfMpmathAcrossTheRange)
{
    SKIP_UNLESS_PYTHON_HAS("mpmath");
    TempDir dir;
    const auto ranges = accuracy_points();
    std::string data;
    for (const auto& [name, points] : ranges)
        for (const double p : points) data += name + "\t" + hex(p) + "\t" + hex(kmath::cdf_norm_inv(p)) + "\n";
    write_text(dir.path("points.tsv"), data);

    // The script reads DATA_PATH as a global, so the path is prepended as a Python assignment
    // ahead of it.
    const std::string script = "DATA_PATH = '" + dir.path("points.tsv") + "'\n" + reference_script;
    std::istringstream lines(run_python(script));
    std::map<std::string, double> worst;
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        // Each output line is a name, a tab and an error; everything after the first tab is parsed
        // as the error.
        worst[line.substr(0, tab)] = std::stod(line.substr(tab + 1));
    }
    // Requiring equal counts stops a range that the script failed to report from passing
    // unchecked.
    ASSERT_EQ(worst.size(), ranges.size());
    for (const auto& [name, error] : worst) {
        std::cout << "  max error " << error << " ulp: " << name << "\n";
        EXPECT_LE(error, 4.0) << name;
    }
}

TEST(NormalDistInverse, SpecialValues)
{
    struct Case {
        double p;
        double expected;
    };
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign of the zero returned for 0.5 is not
    // checked here.
    const Case cases[] = {{0.0, -infinity}, {-0.0, -infinity}, {1.0, infinity}, {0.5, 0.0}};
    for (const Case& c : cases) EXPECT_EQ(kmath::cdf_norm_inv(c.p), c.expected) << hex(c.p);

    // NaN and every probability outside [0, 1] must give NaN, including the smallest negative
    // subnormal and the first double above one.
    const double outside[] = {nan_value, -smallest_subnormal, -0.5, -infinity, step_up(1.0, 1), 2.0, infinity};
    for (const double p : outside) EXPECT_TRUE(std::isnan(kmath::cdf_norm_inv(p))) << hex(p);
}

TEST(NormalDistInverse, OddAboutOneHalfWhenOneMinusPIsExact)
{
    std::vector<double> points = log_spaced(-323, std::log10(0.5), 400);
    for (int i = 0; i < 200; ++i) points.push_back(0.25 + 0.5 * (i + 0.5) / 200);
    // The multiples of 2^-53 near zero have complements that are exact, so they always pass the
    // filter below.
    for (int k = 1; k <= 50; ++k) points.push_back(k * 0x1p-53);
    int checked = 0;
    for (const double p : points) {
        const double complement = 1.0 - p;
        // Only p whose complement is exact are compared; otherwise the two calls invert different
        // probabilities and exact oddness cannot hold. For example, 1e-20 is skipped because 1 -
        // 1e-20 rounds to 1.
        if (1.0 - complement != p) continue;
        EXPECT_EQ(kmath::cdf_norm_inv(complement), -kmath::cdf_norm_inv(p)) << hex(p);
        ++checked;
    }
    // This guards against the exactness filter skipping nearly all of the 650 points.
    EXPECT_GT(checked, 200);
}

// Walks `count` consecutive doubles upwards from `start` and reports the first decrease.
void expect_non_decreasing_from(double start, int count)
{
    double p = start;
    double previous = kmath::cdf_norm_inv(p);
    // The p < 1.0 bound stops the walk at one, because past it the result is NaN and the
    // comparison x < previous could never fire.
    for (int i = 0; i < count && p < 1.0; ++i) {
        p = std::nextafter(p, infinity);
        const double x = kmath::cdf_norm_inv(p);
        // The walk stops at the first decrease, so one fault is reported once rather than
        // thousands of times.
        if (x < previous) {
            ADD_FAILURE() << "decreases at p = " << hex(p) << ": " << hex(x) << " after " << hex(previous);
            return;
        }
        previous = x;
    }
}

TEST(NormalDistInverse, NeverDecreasesBetweenNeighbouringDoubles)
{
    constexpr int reach = 20000;
    // Tails, the centre, the top end, and the probabilities where the evaluation changes method.
    const double centres[] = {1e-300, 1e-100, 1e-20, 1e-5, 0.1, 0.4, 0.5, 0.9, 0.25, 0.75,
                              0x1p-1000, smallest_normal, 0.02425};
    // Each centre is walked over 2 * reach = 40000 consecutive doubles, reach on either side of
    // it.
    for (const double centre : centres) expect_non_decreasing_from(step_down(centre, reach), 2 * reach);
    // The lowest end starts at the smallest subnormal rather than around it, because stepping down
    // from there reaches zero and then negative values.
    expect_non_decreasing_from(smallest_subnormal, reach);
    // The walk's last step lands on 1.0 itself, so the jump to +infinity is covered.
    expect_non_decreasing_from(step_down(1.0, reach), reach);
}

// Points x with Phi(x) in the normal range, checked against mpmath's ncdf at 50 digits.
TEST(NormalDist, CdfMatchesMpmath)
{
    SKIP_UNLESS_PYTHON_HAS("mpmath");
    const double points[] = {-37.0, -20.0, -5.0, -1.0, -1e-5, 0.3, 2.0, 8.0};
    std::string script = "from mpmath import mp, mpf, ncdf\nmp.dps = 50\n";
    for (const double x : points) script += "print(float(ncdf(mpf(float.fromhex('" + hex(x) + "')))).hex())\n";
    std::istringstream lines(run_python(script));
    for (const double x : points) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const double exact = std::strtod(line.c_str(), nullptr);
        // Rounding x / sqrt(2) moves the result by up to x^2 / 2 units of 2^-53 relative.
        const double tolerance = 4e-16 * std::max(1.0, x * x) * exact;
        // With this tolerance, x = -20 is allowed 4e-16 * 400 = 1.6e-13 of exact.
        EXPECT_NEAR(kmath::cdf_norm(x), exact, tolerance) << "x = " << x;
    }
}

TEST(NormalDist, CdfSpecialValues)
{
    // Phi(0) must be exactly one half, and the two infinities must map exactly to 0 and 1.
    EXPECT_EQ(kmath::cdf_norm(0.0), 0.5);
    EXPECT_EQ(kmath::cdf_norm(-infinity), 0.0);
    EXPECT_EQ(kmath::cdf_norm(infinity), 1.0);
    EXPECT_TRUE(std::isnan(kmath::cdf_norm(nan_value)));
}

}  // namespace
