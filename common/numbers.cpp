#include "common/numbers.h"

#include <cctype>
#include <cstdlib>

bool leading_integer_in_range(const char* text, int64_t low, int64_t high, int64_t* value)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // Accumulate the magnitude, stopping once it is beyond any bound we accept.
    const int64_t cap = INT64_C(1) << 40;
    int64_t magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        if (magnitude < cap) magnitude = magnitude * 10 + (*p - '0');
    }
    const int64_t number = negative ? -magnitude : magnitude;
    *value = number;
    return number >= low && number <= high;
}

bool parse_number_in_full(const char* text, double* value)
{
    char* end = nullptr;
    *value = std::strtod(text, &end);
    if (end == text) return false;  // no number: empty, white space only, or no digits
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    return *end == '\0';
}
