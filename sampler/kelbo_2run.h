// kelbo_2run: samples the null distribution of the largest marker statistic of one
// chromosome. These declarations expose the program's pieces to the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/heap_array.h"
#include "mathkit/random_stream.h"

// The prep file set in memory: the moving-window conditional normal model of one chromosome.
struct PrepModel {
    int32_t n = 0;                      // marker count
    int32_t w = 0;                      // window size
    HeapArray<double> coefficients;     // n rows of w doubles, row j at j * w
    HeapArray<double> deviations;       // n conditional standard deviations
    HeapArray<int32_t> section_counts;  // 2n: table 2j non-positive side, 2j + 1 positive side
    HeapArray<int64_t> table_starts;    // 2n + 1: table i at table_starts[i] in both arrays below
    HeapArray<double> breakpoints;      // all tables' breakpoints, one table after another
    HeapArray<double> factors;          // all tables' factors, factor k with breakpoint k
};

// Largest marker count a prep file set may have.
constexpr int32_t max_marker_count = 1073741823;

// Number of line pieces that reading the stream with fgets of the given size would deliver.
int64_t count_line_pieces(FILE* stream, int32_t fgets_size, const char* name);

// Reads the six prep files named from the prep name, in order; ends the program with a
// message naming the file when one cannot be opened or does not fit the model.
PrepModel read_prep_files(const std::string& prep_name);

// The three work arrays of one sampling, n doubles each, reused by every sampling.
struct SamplingWork {
    explicit SamplingWork(int32_t n)
        : statistics(n, "the statistic array"), draws(n, "the draw array"), noise(n, "the noise array")
    {
    }
    HeapArray<double> statistics;
    HeapArray<double> draws;
    HeapArray<double> noise;
};

// Scaled copy of marker j's statistic y, by the scale table of y's side.
double scaled_statistic(const PrepModel& model, int32_t j, double y);

// One sampling: draws n normal values and returns the largest absolute scaled statistic.
double sample_max_stat(const PrepModel& model, RandomStream& stream, SamplingWork& work);

// Draws count consecutive samplings into out, one after another; the reference that any
// faster sampling kernel must match bit for bit.
void sample_block_reference(const PrepModel& model, RandomStream& stream, SamplingWork& work, int32_t count,
                            double* out);
