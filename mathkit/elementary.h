// Logarithm and sine built from plain IEEE double operations, and the normal-value transform.
//
// Each function is a template over the lane type V: either double, or a GCC vector of doubles
// such as `double __attribute__((vector_size(64)))`. The algorithms are one fixed sequence of
// +, -, *, /, sqrt and integer operations on the bit representation, with no branches, no
// tables and no fused multiply-add (the project builds with -ffp-contract=off), so every lane of
// a vector instantiation returns the same bits as the scalar instantiation does for that lane.
//
// The functions are always inlined: a caller compiled with __attribute__((target("avx512f")))
// or target("avx2") gets the code generated for its own instruction set. No intrinsics are used
// here, so the header compiles without any -m flag.
//
// A vector value goes only to compiler built-ins and to always_inline functions, at every
// optimisation level: any other function (std::bit_cast, say) is compiled without an AVX caller's
// target attribute and, where it is not inlined, takes and returns wide vectors in a different
// way from the caller's (see sampler/batched_kernel.h). Hence __builtin_bit_cast below. GCC warns
// about that difference (-Wpsabi) in every file that instantiates the templates with 32- or
// 64-byte vectors, whether or not such a call remains; such a file puts
// `#pragma GCC diagnostic ignored "-Wpsabi"` before including this header.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/ieee_double.h"

namespace kmath {

namespace lanes {

template <class V>
inline constexpr bool is_scalar = std::is_same_v<V, double>;

// Signed 64-bit integers, one per lane of V (a lane-wise comparison of two vectors has this type).
template <class V>
using int_lanes = std::conditional_t<is_scalar<V>, int64_t, decltype(V{} < V{})>;

template <class V>
[[gnu::always_inline]] inline int_lanes<V> bits_of(const V& value)
{
    return __builtin_bit_cast(int_lanes<V>, value);
}

template <class V>
[[gnu::always_inline]] inline V from_bits(const int_lanes<V>& bits)
{
    return __builtin_bit_cast(V, bits);
}

// Correctly rounded square root of each lane. For vectors this is a loop over the lanes, which
// GCC turns into one vector sqrt instruction when the file is built with -fno-math-errno
// (otherwise each lane gets a scalar sqrt instruction; the bits are the same either way).
template <class V>
[[gnu::always_inline]] inline V sqrt(const V& value)
{
    if constexpr (is_scalar<V>) {
        return __builtin_sqrt(value);
    } else {
        V root = value;
        for (unsigned i = 0; i < sizeof(V) / sizeof(double); ++i) root[i] = __builtin_sqrt(value[i]);
        return root;
    }
}

// Adding then subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer
// (ties to even); the integer is then the low bits of the sum's representation.
inline constexpr double round_shifter = 0x1.8p52;
inline constexpr int64_t round_shifter_bits = 0x4338000000000000;

// Exact conversion of integers of magnitude below 2^51.
template <class V>
[[gnu::always_inline]] inline V small_int_to_double(const int_lanes<V>& k)
{
    return from_bits<V>(k + round_shifter_bits) - round_shifter;
}

}  // namespace lanes

namespace elementary_detail {

// log(1 + f) = 2s + s * R(s^2) with s = f / (2 + f); R(z) = 2z/3 + 2z^2/5 + ... is replaced by a
// degree 7 minimax polynomial on z in [0, (3 - 2 sqrt 2)^2], error below 2^-59 relative to log.
inline constexpr double log_r1 = 0x1.5555555555592p-1;
inline constexpr double log_r2 = 0x1.999999997fd77p-2;
inline constexpr double log_r3 = 0x1.24924941f4fb5p-2;
inline constexpr double log_r4 = 0x1.c71c520608041p-3;
inline constexpr double log_r5 = 0x1.74663fa2250adp-3;
inline constexpr double log_r6 = 0x1.39a1a6f73378bp-3;
inline constexpr double log_r7 = 0x1.2f063487193e6p-3;

// ln 2 = ln2_hi + ln2_lo, ln2_hi with 43 significant bits so k * ln2_hi is exact for |k| < 1024.
inline constexpr double ln2_hi = 0x1.62e42fefa3800p-1;
inline constexpr double ln2_lo = 0x1.ef35793c76730p-45;

// Representation of sqrt(2)/2: the mantissa m of y = 2^k * m is chosen in [sqrt(2)/2, sqrt(2)).
inline constexpr int64_t half_sqrt2_bits = 0x3fe6a09e667f3bcd;
inline constexpr int64_t exponent_field_mask = static_cast<int64_t>(0xfff0000000000000u);

// sin(r) = r + r^3 * S(r^2) on |r| <= pi/4: degree 13 minimax, error below 2^-57 relative.
inline constexpr double sin_s1 = -0x1.5555555555548p-3;
inline constexpr double sin_s2 = 0x1.111111110f78fp-7;
inline constexpr double sin_s3 = -0x1.a01a019bf5775p-13;
inline constexpr double sin_s4 = 0x1.71de356039ce8p-19;
inline constexpr double sin_s5 = -0x1.ae5e546e262c5p-26;
inline constexpr double sin_s6 = 0x1.5d8dfcfb8c0f6p-33;

// cos(r) = 1 - r^2/2 + r^4 * C(r^2) on |r| <= pi/4: degree 14 minimax, error below 2^-63.
inline constexpr double cos_c1 = 0x1.555555555554bp-5;
inline constexpr double cos_c2 = -0x1.6c16c16c14f47p-10;
inline constexpr double cos_c3 = 0x1.a01a019c7cd98p-16;
inline constexpr double cos_c4 = -0x1.27e4f7e53e023p-22;
inline constexpr double cos_c5 = 0x1.1ee9d3dc5283fp-29;
inline constexpr double cos_c6 = -0x1.8fa290c88e30ap-37;

// pi/2 = pio2_1 + pio2_2 + pio2_3 to 2^-122. pio2_1 and pio2_2 have 33 significant bits, so
// k * pio2_1 and k * pio2_2 are exact for the quadrant numbers k = 0..4 used here.
inline constexpr double pio2_1 = 0x1.921fb54400000p+0;
inline constexpr double pio2_2 = 0x1.0b4611a600000p-34;
inline constexpr double pio2_3 = 0x1.3198a2e037073p-69;
inline constexpr double two_over_pi = 0x1.45f306dc9c883p-1;

inline constexpr int64_t sign_bit = static_cast<int64_t>(0x8000000000000000u);

// A reduced argument r = hi + lo, |lo| at most half an ulp of hi.
template <class V>
struct Reduced {
    V hi;
    V lo;
};

// x - k * pi/2 for k = round(x * 2/pi), as a double-double. For k >= 1 we have x >= pi/4, so x
// and k * pio2_1 are multiples of 2^-53 and their difference (below 1) is exact; the second
// subtraction is split exactly into r + e (Fast2Sum: either |t| >= |w|, or both are tiny and
// the difference is exact); the third part only feeds the tail. The absolute error is about
// 2^-116, far below an ulp of the smallest |x - k pi/2| for double x in [0, 2 pi) (about 2^-54).
template <class V>
[[gnu::always_inline]] inline Reduced<V> reduce_quarter_turns(const V& x, const V& k)
{
    const V t = x - k * pio2_1;
    const V w = k * pio2_2;
    const V r = t - w;
    const V tail = ((t - r) - w) - k * pio2_3;
    const V hi = r + tail;
    return {hi, (r - hi) + tail};
}

// sin(hi + lo) for |hi| <= pi/4 + tiny: hi + S1 hi^3 + hi^5 P(hi^2) + lo (1 - hi^2/2).
template <class V>
[[gnu::always_inline]] inline V sin_kernel(const Reduced<V>& r)
{
    const V z = r.hi * r.hi;
    const V v = z * r.hi;
    const V p = sin_s2 + z * (sin_s3 + z * (sin_s4 + z * (sin_s5 + z * sin_s6)));
    return r.hi - ((z * (0.5 * r.lo - v * p) - r.lo) - v * sin_s1);
}

// cos(hi + lo) for |hi| <= pi/4 + tiny: 1 - hi^2/2 is split into its rounded value w and the
// exact rounding error, so the result carries a single final rounding.
template <class V>
[[gnu::always_inline]] inline V cos_kernel(const Reduced<V>& r)
{
    const V z = r.hi * r.hi;
    const V half_z = 0.5 * z;
    const V w = 1.0 - half_z;
    const V p = z * (cos_c1 + z * (cos_c2 + z * (cos_c3 + z * (cos_c4 + z * (cos_c5 + z * cos_c6)))));
    return w + (((1.0 - w) - half_z) + (z * p - r.hi * r.lo));
}

}  // namespace elementary_detail

// Natural logarithm for y in (0, 1], y a normal double; log_unit(1) is exactly 0.
// y = 2^k * m with m in [sqrt(2)/2, sqrt(2)) taken from the representation, f = m - 1 (exact),
// and log y = k ln 2 + f - f^2/2 + s (f^2/2 + R(s^2)), s = f / (2 + f). Error below 1 ulp.
template <class V>
[[gnu::always_inline]] inline V log_unit(const V& y)
{
    using namespace elementary_detail;
    const lanes::int_lanes<V> shifted = lanes::bits_of(y) - half_sqrt2_bits;
    const V k = lanes::small_int_to_double<V>(shifted >> 52);
    const V m = lanes::from_bits<V>(lanes::bits_of(y) - (shifted & exponent_field_mask));
    const V f = m - 1.0;
    const V half_f2 = 0.5 * f * f;
    const V s = f / (2.0 + f);
    const V z = s * s;
    const V z2 = z * z;
    const V even = z2 * (log_r2 + z2 * (log_r4 + z2 * log_r6));
    const V odd = z * (log_r1 + z2 * (log_r3 + z2 * (log_r5 + z2 * log_r7)));
    const V r = odd + even;
    return k * ln2_hi - ((half_f2 - (s * (half_f2 + r) + k * ln2_lo)) - f);
}

// sin(x) for x in [0, 2 pi), within 1 ulp of the sine of the double x, also where the result is
// tiny (x near pi or near 2 pi). The quadrant k = round(x * 2/pi) in 0..4 picks sin or cos of
// the reduced argument (odd k) and the sign (k mod 4 in {2, 3}) through bit masks.
template <class V>
[[gnu::always_inline]] inline V sin_two_pi_range(const V& x)
{
    using namespace elementary_detail;
    const V shifted = x * two_over_pi + lanes::round_shifter;
    const lanes::int_lanes<V> quadrant = lanes::bits_of(shifted) - lanes::round_shifter_bits;
    const Reduced<V> r = reduce_quarter_turns(x, shifted - lanes::round_shifter);
    const lanes::int_lanes<V> use_cos = -(quadrant & 1);
    const lanes::int_lanes<V> negate = -(quadrant & 2) & sign_bit;
    const lanes::int_lanes<V> chosen =
        (lanes::bits_of(cos_kernel(r)) & use_cos) | (lanes::bits_of(sin_kernel(r)) & ~use_cos);
    return lanes::from_bits<V>(chosen ^ negate);
}

// One standard normal value from two uniforms in [0, 1) per lane:
// sqrt(-2 log(1 - u1)) * sin((2 pi) * u2), pi being the double nearest to pi.
template <class V>
[[gnu::always_inline]] inline V box_muller(const V& u1, const V& u2)
{
    return lanes::sqrt(-2.0 * log_unit(1.0 - u1)) * sin_two_pi_range((2.0 * 3.141592653589793) * u2);
}

inline double box_muller(double u1, double u2)
{
    return box_muller<double>(u1, u2);
}

}  // namespace kmath
