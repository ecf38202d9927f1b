// Batched sampling: many samplings at once in SIMD lanes, with the same bits as
// sample_block_reference.
//
// A batch of B consecutive samplings is computed together. The statistics are stored
// marker-major (statistic of marker j in sampling b at j * B + b), so each coefficient is
// loaded once per batch and multiplied with vectors of B statistics, and several consecutive
// markers share each pass over their window. Every sampling still forms its window sum from
// 0.0 by separately rounded products and sums in increasing marker order, draws its normals
// from the same places of the stream, and scales and takes its maximum as the reference does.
#pragma once

#include <cstdint>
#include <vector>

#include "common/heap_array.h"
#include "mathkit/random_stream.h"
#include "sampler/kelbo_2run.h"

// Instruction sets a sampling kernel is built for. Every path gives the same bits.
enum class SamplingPath { portable, avx2, avx512 };

const char* sampling_path_name(SamplingPath path);

// The paths this CPU can run, portable first and the widest last.
std::vector<SamplingPath> available_sampling_paths();

// The path that batched samplers built from now on use: the widest available one, chosen once
// when first asked for, unless a test has forced another.
SamplingPath active_sampling_path();

// Test hook: makes batched samplers built from now on use the given path, which must be one
// of available_sampling_paths().
void force_sampling_path(SamplingPath path);

// Work storage of batched sampling for one prep model, allocated once and reused by every
// batch: the normal draws of a batch, a sliding window of marker-major statistics, a chunk of
// marker-major noise, and the interpolation slopes of the scale tables.
class BatchedSampler {
public:
    // The model must outlive the sampler and stay unchanged.
    explicit BatchedSampler(const PrepModel& model, SamplingPath path = active_sampling_path());

    // Draws count consecutive samplings into out[0 .. count - 1]: the same values, and the
    // same position of the stream afterwards, as sample_block_reference.
    void sample_block(RandomStream& stream, int32_t count, double* out);

    int32_t batch_size() const { return batch_; }

private:
    const PrepModel& model_;
    SamplingPath path_;
    int32_t batch_;
    int32_t window_rows_;               // rows of the sliding statistics window
    HeapArray<double> slopes_;          // (f[k] - f[k-1]) / (b[k] - b[k-1]) per table, at k
    HeapArray<double> draws_;           // B * n normals of a batch, in stream order
    HeapArray<double> statistics_;      // window_rows_ * B, marker-major
    HeapArray<double> noise_;           // one chunk of markers * B, marker-major
    HeapArray<uint32_t> raw_outputs_;   // generator outputs on their way to normal values
};
