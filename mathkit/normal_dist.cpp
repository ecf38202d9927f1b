#include "mathkit/normal_dist.h"

#include <cmath>
#include <limits>

namespace kmath {

double cdf_norm(double x)
{
    return 0.5 * std::erfc(-x / 1.4142135623730951);
}

namespace {

// How the inverse works, for 0 < p < 1/2 (the upper half follows from Phi^-1(p) = -Phi^-1(1-p),
// where 1 - p is exact for p >= 1/2):
//
// 1. A published rational approximation (relative error below 1.2e-9) gives a first guess.
// 2. One Halley step on Phi(x) = p brings the guess to within a few units in the last place.
// 3. The answer is then fixed by a test that does not depend on the guess: the largest double x
//    such that Phi, evaluated at the midpoint between x and the next double below x, is at most p.
//    That is p rounded through Phi^-1 to the nearest double, up to the error of evaluating Phi.
//    Within a zone (below) the test holds for more x as p grows, and the value it compares
//    against p never decreases as x increases (erf and erfc being monotone), so the result can
//    only increase with p. At the zone edges p = 1/4 and p = 2^-1000 the neighbouring results
//    are in order too (the tests walk across both).
//
// The zones differ only in how Phi is evaluated accurately:
//   centre    (1/4 <= p < 1/2):  Phi(x) <= p as erf(-x/sqrt2) >= 1 - 2p, where 1 - 2p is exact,
//                                so tiny x keep their full relative precision;
//   tail      (2^-1000 <= p < 1/4):  Phi(x) <= p as erfc(-x/sqrt2) <= 2p;
//   far tail  (p < 2^-1000):  Phi(x) = phi(x) M(x), with the density phi and p both scaled by
//                             2^1000 so that nothing is subnormal, and M the asymptotic series of
//                             the Mills ratio, which is accurate to full precision for x < -37.

constexpr double infinity = std::numeric_limits<double>::infinity();

// 1/sqrt(2) and ln 2 as the nearest double plus the double nearest the remainder; 1/sqrt(2 pi).
constexpr double inv_sqrt2_hi = 0x1.6a09e667f3bcdp-1;
constexpr double inv_sqrt2_lo = -0x1.bdd3413b26456p-55;
constexpr double ln2_hi = 0x1.62e42fefa39efp-1;
constexpr double ln2_lo = 0x1.abc9e3b39803fp-56;
constexpr double inv_sqrt_2pi = 0x1.9884533d43651p-2;

constexpr double centre_zone_start = 0.25;
constexpr double far_tail_zone_end = 0x1p-1000;
constexpr int far_tail_scale_exponent = 1000;

enum class Zone { far_tail, tail, centre };

Zone zone_of(double p)
{
    if (p < far_tail_zone_end) return Zone::far_tail;
    return p < centre_zone_start ? Zone::tail : Zone::centre;
}

// An unevaluated sum hi + lo that carries about twice the precision of a double.
struct DoubleDouble {
    double hi;
    double lo;
};

// a + b == result.hi + result.lo exactly.
DoubleDouble two_sum(double a, double b)
{
    const double sum = a + b;
    const double b_part = sum - a;
    const double a_part = sum - b_part;
    return {sum, (a - a_part) + (b - b_part)};
}

// Splits a into two halves of at most 26 significant bits, whose pairwise products are exact.
DoubleDouble split_halves(double a)
{
    const double scaled = 134217729.0 * a;  // 2^27 + 1
    const double high = scaled - (scaled - a);
    return {high, a - high};
}

// a * b == result.hi + result.lo exactly (for products far from overflow and underflow).
DoubleDouble two_product(double a, double b)
{
    const double product = a * b;
    const DoubleDouble x = split_halves(a);
    const DoubleDouble y = split_halves(b);
    const double error = ((x.hi * y.hi - product) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
    return {product, error};
}

// Half the gap between x and the next double below it.
double half_gap_below(double x)
{
    return 0.5 * (x - std::nextafter(x, -infinity));
}

// -m / sqrt(2) rounded to the nearest double, for m the midpoint between x and the next double
// below x. The exact value is found to about 100 bits before the one rounding, so the result is
// a monotone (non-increasing) function of x.
double erfc_argument_below(double x)
{
    const DoubleDouble lead = two_product(-x, inv_sqrt2_hi);
    const double rest = lead.lo + (-x * inv_sqrt2_lo + half_gap_below(x) * inv_sqrt2_hi);
    return lead.hi + rest;
}

// The standard normal density at m = m.hi + m.lo, times 2^scale_exponent. The exponent
// -m^2/2 + scale_exponent ln 2 is kept as a double-double, so the only error of note is that of
// one exp call. (The dropped term m.lo^2 / 2 is below 2^-100 relative to m^2 here.)
double scaled_density(DoubleDouble m, int scale_exponent)
{
    const DoubleDouble square = two_product(m.hi, m.hi);
    const DoubleDouble shift = two_product(scale_exponent, ln2_hi);
    const DoubleDouble exponent = two_sum(-0.5 * square.hi, shift.hi);
    const double exponent_rest = exponent.lo + shift.lo + scale_exponent * ln2_lo
                                 - (0.5 * square.lo + m.hi * m.lo);
    return std::exp(exponent.hi) * (1.0 + exponent_rest) * inv_sqrt_2pi;
}

// Phi(x) / phi(x) for x <= -37, from the asymptotic series
// (1/|x|) (1 - z + 3z^2 - 15z^3 + ... ), z = 1/x^2, cut after the z^8 term; the series alternates
// and brackets its sum, and the first omitted term is below 3e-21 for x <= -37.
double mills_ratio_far_tail(double x)
{
    const double z = 1.0 / (x * x);
    double series = 1.0;
    for (int odd = 15; odd >= 1; odd -= 2) series = 1.0 - odd * z * series;
    return series / -x;
}

// Whether Phi at the midpoint between x and the next double below x is at most p.
bool cdf_at_midpoint_below_is_at_most(double x, double p, Zone zone)
{
    switch (zone) {
    case Zone::centre:
        return std::erf(erfc_argument_below(x)) >= 1.0 - 2.0 * p;
    case Zone::tail:
        return std::erfc(erfc_argument_below(x)) <= 2.0 * p;
    case Zone::far_tail:
        break;
    }
    // Taking the Mills ratio at x rather than at the midpoint changes it by about 1e-16
    // relative, while Phi changes by over 1e-13 relative from one double to the next out here.
    const DoubleDouble midpoint{x, -half_gap_below(x)};
    return mills_ratio_far_tail(x) * scaled_density(midpoint, far_tail_scale_exponent)
           <= std::ldexp(p, far_tail_scale_exponent);
}

// (Phi(x) - p) / phi(x): the Newton correction for Phi(x) = p.
double newton_correction(double x, double p, Zone zone)
{
    const DoubleDouble at_x{x, 0.0};
    switch (zone) {
    case Zone::centre:
        return (0.5 * std::erf(x * inv_sqrt2_hi) - (p - 0.5)) / scaled_density(at_x, 0);
    case Zone::tail:
        return (0.5 * std::erfc(-x * inv_sqrt2_hi) - p) / scaled_density(at_x, 0);
    case Zone::far_tail:
        break;
    }
    return mills_ratio_far_tail(x)
           - std::ldexp(p, far_tail_scale_exponent) / scaled_density(at_x, far_tail_scale_exponent);
}

// P. J. Acklam's rational approximation to Phi^-1(p) for 0 < p <= 1/2, relative error below
// 1.2e-9.
double rational_estimate(double p)
{
    constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                            1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                            6.680131188771972e+01,  -1.328068155288572e+01};
    constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                            -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                            3.754408661907416e+00};
    if (p < 0.02425) {
        const double q = std::sqrt(-2.0 * std::log(p));
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5])
               / ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
    }
    const double q = p - 0.5;
    const double r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q
           / (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
}

// One Halley step for Phi(x) = p, using Phi'' = -x Phi'.
double halley_step(double x, double p, Zone zone)
{
    const double u = newton_correction(x, p, zone);
    return x - u / (1.0 + 0.5 * x * u);
}

// The largest double x with Phi(midpoint below x) <= p, searched for one double at a time
// from a guess that is already within a few doubles of it.
double nearest_inverse(double guess, double p, Zone zone)
{
    double x = guess;
    if (cdf_at_midpoint_below_is_at_most(x, p, zone)) {
        for (double up = std::nextafter(x, infinity); cdf_at_midpoint_below_is_at_most(up, p, zone);
             up = std::nextafter(up, infinity))
            x = up;
        return x;
    }
    do x = std::nextafter(x, -infinity);
    while (!cdf_at_midpoint_below_is_at_most(x, p, zone));
    return x;
}

// Phi^-1(p) for 0 < p < 1/2.
double lower_half_inverse(double p)
{
    const Zone zone = zone_of(p);
    return nearest_inverse(halley_step(rational_estimate(p), p, zone), p, zone);
}

}  // namespace

double cdf_norm_inv(double p)
{
    if (std::isnan(p) || p < 0.0 || p > 1.0) return std::numeric_limits<double>::quiet_NaN();
    if (p == 0.0) return -infinity;
    if (p == 1.0) return infinity;
    if (p == 0.5) return 0.0;
    if (p < 0.5) return lower_half_inverse(p);
    return -lower_half_inverse(1.0 - p);
}

}  // namespace kmath
