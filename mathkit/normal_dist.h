// The standard normal distribution function and its inverse.
#pragma once

namespace kmath {

// Phi(x) = 0.5 * erfc(-x / sqrt(2)).
double cdf_norm(double x);

// Phi^-1(p) for p in [0, 1]: -inf at 0, 0 at 0.5, +inf at 1, increasing in between.
double cdf_norm_inv(double p);

}  // namespace kmath
