// Conversion of numeric command-line arguments.
#pragma once

#include <cstdint>

enum class IntegerArgument { ok, not_a_whole_number, out_of_range };

// Reads the whole text as one decimal integer: optional white space, an optional sign, at least
// one digit (leading zeros allowed), optional white space, and nothing else. An integer outside
// [low, high] is out_of_range; value is set only when the result is ok. Bounds must lie within
// +-2^40.
IntegerArgument whole_integer_in_range(const char* text, int64_t low, int64_t high, int64_t* value);

// Reads text as one floating-point number in any form strtod accepts (decimal or hexadecimal,
// an exponent, inf, nan), with white space allowed before and after it. Returns false when the
// text is empty or white space only, holds no number, or holds anything after the number.
bool parse_number_in_full(const char* text, double* value);
