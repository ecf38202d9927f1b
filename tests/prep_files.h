// Writes a prep file set from arrays (the tests stand in for the preparation stage), and the
// sampling rederived in Python.
#pragma once

#include <string>

#include "sampler/kelbo_2run.h"
#include <vector>

struct PrepSet {
    int n = 0;                          // marker count: n lines in the marker list file
    int w = 0;                          // window size
    std::vector<double> coefficients;   // n rows of w
    std::vector<double> deviations;     // n
    std::vector<int> section_counts;    // 2n; empty means all zero
    std::vector<double> scale;          // per table: breakpoints then factors
};

// Writes the six files "<prefix>.txt_polySNPs" ... "<prefix>.bin_scale".
void write_prep_set(const std::string& prefix, const PrepSet& set);

// Independent markers: window 0, deviation 1, no scale tables.
PrepSet independent_markers(int n);

// Writes the set to a temporary directory and reads it back as the sampler does.
PrepModel load_model(const PrepSet& set);

// Python rederivation of the sampler, written from the model rather than from our code. Run after
// assignments of n, w, samplings, coefficients, deviations, counts, scale (all tables, each
// breakpoints then factors) and draws (samplings * n normals); prints each max stat as a hex
// float on a line of its own, then the last sampling's statistics on one line.
extern const char python_sampler[];
