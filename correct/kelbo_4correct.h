// kelbo_4correct: corrected p-values and per-marker thresholds from the sorted sample of
// sampled genome-wide maxima. These declarations expose the program's pieces to the tests.
#pragma once

#include <cstdint>

#include "common/heap_array.h"

enum note_kind { note_none, note_need_more_sampling, note_empty };

// The values of one input and what is derived from it.
struct corrected_value {
    double input = 0.0;
    double result = 0.0;
    double stdev = 0.0;
    double stdev_percent = 0.0;
    double effective_tests = 0.0;
    bool valid = false;
    note_kind note = note_none;
};

// Corrected p-value of the pointwise p-value p (0 <= p <= 2): the share of the N sorted
// sample values at or above -Phi^-1(p / 2), and its binomial standard error.
void correct_pvalue(const double* sample, int32_t N, double* result, double* stdev, double p);

// Tail count k = alpha * N truncated toward zero, or -1 when it falls outside 1 to N.
int32_t tail_count(double alpha, int32_t N);

// Per-marker threshold of the significance threshold alpha (tail count within 1 to N): the
// two-sided p-value of the k-th largest sample value, and its standard error.
void per_marker_threshold(const double* sample, int32_t N, double* result, double* stdev, double alpha);

// Fills stdev_percent, effective_tests, valid and note from input, result and stdev.
void derive_corrected_value(corrected_value& value, bool pvalue_mode);

// The numbers of a pointwise-p or per-marker thres file, with room for their results.
struct ValuesFile {
    int64_t n = 0;
    HeapArray<double> inputs;
    HeapArray<double> results;
    HeapArray<double> stdevs;
};

// Reads the values file once: its tokens, separated by white space, must each be a number in
// full; any other token is refused with its value number and line.
ValuesFile read_values_file(const char* path);

constexpr int id_slot_size = 100;

// Room for any double written by format_number: up to 309 integer digits, sign, point, decimals.
constexpr int number_text_size = 400;

// Writes value into text as printf writes it with "%.<precision>e" (scientific) or
// "%.<precision>f" (fixed) in the POSIX locale, without a terminating zero; returns the length.
int format_number(double value, bool scientific, int precision, char* text);

// Reads the marker ids of the map file, one per qualifying line (not blank, not a '#'
// comment), the id being the line's second column; n slots of id_slot_size bytes.
HeapArray<char> read_map_file(const char* path, int64_t n);
