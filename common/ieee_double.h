// What the arithmetic and the binary files rely on, checked when the code is compiled.
//
// Results are bit-identical from run to run and CPU to CPU only because every operation rounds
// as written, in the written order, and NaN compares unequal to everything; -ffast-math would
// reorder sums, drop NaN tests and swap in approximate functions. The files of doubles are the
// in-memory bytes of little-endian IEEE-754 doubles, written and read without conversion.
#pragma once

#include <bit>
#include <limits>

#ifdef __FAST_MATH__
#error "Build without -ffast-math: the results depend on IEEE rounding in the written order and on NaN tests"
#endif

static_assert(std::numeric_limits<double>::is_iec559, "doubles must be IEEE-754 binary64");
static_assert(sizeof(double) == 8, "doubles must be 8 bytes");
static_assert(std::endian::native == std::endian::little, "the binary files hold little-endian doubles");
