#include "mathkit/normal_dist.h"

#include <cmath>

namespace kmath {

double cdf_norm(double x)
{
    return 0.5 * std::erfc(-x / 1.4142135623730951);
}

}  // namespace kmath
