// kelbo_3sort: merges the max stat files of several chromosomes into one sorted file.
// These declarations expose the program's pieces to the tests.
#pragma once

#include <cstdint>

// 1 when *first is greater, -1 when *second is greater, 0 otherwise (equal, or a NaN).
int compare_double(const void* first, const void* second);

// Strict order of the sort: numbers ascending by compare_double, every NaN after them.
bool sorts_before(double a, double b);

// maxima[i] keeps its value only when it is greater than values[i]; otherwise values[i]
// replaces it (so an equal value or a NaN on either side replaces it).
void fold_maximum(double* maxima, const double* values, int64_t count);

// Sorts values ascending by sorts_before, using scratch (count doubles) as working space.
void sort_ascending(double* values, int64_t count, double* scratch);
