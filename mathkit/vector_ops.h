// Dot product and element-wise product with a fixed order of rounding.
#pragma once

#include <cstdint>

#include "common/ieee_double.h"

namespace kmath {

// Sum of x[i] * y[i], each product and each sum rounded to double, added in increasing
// index order starting from 0.0. Zero for a length of 0.
inline double dot_product(int32_t length, const double* x, const double* y)
{
    double sum = 0.0;
    for (int32_t i = 0; i < length; ++i) sum += x[i] * y[i];
    return sum;
}

// out[i] = a[i] * b[i], one rounded product each.
inline void elementwise_product(int64_t length, const double* a, const double* b, double* out)
{
    for (int64_t i = 0; i < length; ++i) out[i] = a[i] * b[i];
}

}  // namespace kmath
