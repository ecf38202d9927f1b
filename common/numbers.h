// Conversion of numeric command-line arguments.
#pragma once

#include <cstdint>

// Reads the decimal integer at the start of text the way atoi does (leading white space, an
// optional sign, digits; anything after them ignored; no digits gives 0), but without
// overflow: returns false when the number lies outside [low, high].
bool leading_integer_in_range(const char* text, int64_t low, int64_t high, int64_t* value);

// Reads text as one floating-point number in any form strtod accepts (decimal or hexadecimal,
// an exponent, inf, nan), with white space allowed before and after it. Returns false when the
// text is empty or white space only, holds no number, or holds anything after the number.
bool parse_number_in_full(const char* text, double* value);
