// The standard normal distribution function and its inverse.
#pragma once

#include "common/ieee_double.h"

namespace kmath {

// Phi(x) = 0.5 * erfc(-x / sqrt(2)).
double cdf_norm(double x);

// Phi^-1(p) for p in [0, 1]: -inf at 0, 0 at 0.5, +inf at 1, never decreasing in between, and
// NaN for NaN or p outside [0, 1]. Within about two units in the last place everywhere, subnormal
// p included. Above 1/2 it is -Phi^-1(1 - p), with 1 - p exact there.
double cdf_norm_inv(double p);

}  // namespace kmath
