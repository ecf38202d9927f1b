// Elementary functions of the normal-value transform.
#pragma once

#include <cmath>

namespace kmath {

// One standard normal value from two uniforms in [0, 1).
inline double box_muller(double u1, double u2)
{
    return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::sin(2.0 * 3.141592653589793 * u2);
}

}  // namespace kmath
