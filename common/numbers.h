// Conversion of numeric command-line arguments.
#pragma once

#include <cstdint>

enum class IntegerArgument { ok, not_a_whole_number, out_of_range };

// Reads the whole text as one decimal integer: optional white space, an optional sign, at least
// one digit (leading zeros allowed), optional white space, and nothing else. An integer outside
// [low, high] is out_of_range; value is set only when the result is ok. Bounds must lie within
// +-2^40.
IntegerArgument whole_integer_in_range(const char* text, int64_t low, int64_t high, int64_t* value);
