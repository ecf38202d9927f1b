// Conversion of numeric command-line arguments.
#pragma once

#include <cstdint>

// Reads the decimal integer at the start of text the way atoi does (leading white space, an
// optional sign, digits; anything after them ignored; no digits gives 0), but without
// overflow: returns false when the number lies outside [low, high].
bool leading_integer_in_range(const char* text, int64_t low, int64_t high, int64_t* value);
