/*
 * Parses numeric command-line text in full, refusing anything before or after the number.
 */
#include "common/numbers.h"

#include <cctype>
#include <cstdlib>

namespace {

const char* skip_white_space(const char* p)
{
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

}  // namespace

IntegerArgument whole_integer_in_range(const char* text, int64_t low, int64_t high, int64_t* value)
{
    const char* p = skip_white_space(text);
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return IntegerArgument::not_a_whole_number;
    // Accumulate the magnitude, stopping once it is beyond any bound we accept.
    const int64_t cap = INT64_C(1) << 40;
    int64_t magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        // Past 2^40 digits are still consumed but no longer added, so the magnitude cannot
        // overflow and stays beyond any accepted bound, giving out_of_range.
        if (magnitude < cap) magnitude = magnitude * 10 + (*p - '0');
    }
    if (*skip_white_space(p) != '\0') return IntegerArgument::not_a_whole_number;
    const int64_t number = negative ? -magnitude : magnitude;
    if (number < low || number > high) return IntegerArgument::out_of_range;
    *value = number;
    return IntegerArgument::ok;
}

bool parse_number_in_full(const char* text, double* value)
{
    char* end = nullptr;
    *value = std::strtod(text, &end);
    if (end == text) return false;  // no number: empty, white space only, or no digits
    // strtod skips leading white space itself; trailing white space is skipped here before the end
    // of text is required.
    return *skip_white_space(end) == '\0';
}
