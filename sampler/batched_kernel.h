// The batched sampling kernel, a template over the lane type V (a GCC vector of doubles) and the
// register blocking: NV vectors of statistics per marker (a batch of B = lanes * NV samplings)
// and M markers per pass over a window.
//
// Every function here is always inlined, so the code comes out for the instruction set of the
// target-attributed entry function that instantiates it (batched_sampling.cpp). Only plain vector
// arithmetic is used, each operation rounded by itself as the reference rounds it: -ffp-contract=off
// keeps every product and sum separate.
//
// A vector value is passed to, or returned from, nothing but compiler built-ins and the
// always_inline functions of this file and mathkit/elementary.h: no standard-library template
// (std::bit_cast, std::min, std::swap, ...), no lambda, no plain helper. Such a function is
// compiled outside the entry function's target attribute, and where the compiler does not inline
// it (at -O0 it inlines nothing else) it takes and returns 32- and 64-byte vectors in memory while
// the AVX caller passes them in registers: the results are garbage and nothing fails. Scalars and
// pointers go to any function.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "mathkit/random_stream.h"
#include "sampler/kelbo_2run.h"

// No vector value crosses a call (see above), so GCC's warning that wide vectors are passed
// differently in code built without AVX does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

#include "mathkit/elementary.h"

namespace batched {

// What one batch works on. The buffers belong to the BatchedSampler.
struct BatchContext {
    const PrepModel* model;
    const double* slopes;       // per table entry k >= 1: (f[k] - f[k-1]) / (b[k] - b[k-1])
    RandomStream* stream;
    int32_t samplings;          // samplings of this batch, 1 .. B; the other lanes run on zero noise
    double* draws;              // samplings * n normals in stream order, plus one vector of padding
    uint32_t* raw_outputs;      // outputs of one bulk fill, plus one vector of padding
    double* statistics;         // window_rows * B, marker-major
    int32_t window_rows;
    double* noise;              // chunk_markers * B, marker-major
    double* out;                // samplings max stats
};

// Normals converted per call of the generator's bulk fill.
inline constexpr int64_t normals_per_fill = 1024;
// Generator outputs per normal value: two per uniform, two uniforms per normal.
inline constexpr int64_t outputs_per_normal = 4;

template <class V>
inline constexpr int lane_count = sizeof(V) / sizeof(double);

template <class V>
[[gnu::always_inline]] inline V load(const double* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
[[gnu::always_inline]] inline void store(double* p, const V& v)
{
    std::memcpy(p, &v, sizeof v);
}

// ---------------------------------------------------------------------------------------------
// Normal values.

// Vectors of 32-bit words that go with the lane type V.
template <class V>
struct Words {
    typedef uint32_t outputs __attribute__((vector_size(sizeof(V))));     // 2 * lanes outputs
    typedef uint32_t per_lane __attribute__((vector_size(sizeof(V) / 2)));  // one per lane
    typedef int32_t signed_per_lane __attribute__((vector_size(sizeof(V) / 2)));
};
template <class V>
using U32Wide = typename Words<V>::outputs;
template <class V>
using U32Lanes = typename Words<V>::per_lane;

// Output offset + 4i of 4 * lanes consecutive outputs, for lanes i.
template <class V, int offset, std::size_t... I>
[[gnu::always_inline]] inline U32Lanes<V> every_fourth(const U32Wide<V>& first, const U32Wide<V>& second,
                                                       std::index_sequence<I...>)
{
    return __builtin_shufflevector(first, second, (4 * I + offset)...);
}

// Exact conversion of words below 2^31, through the signed conversion every instruction set has.
template <class V>
[[gnu::always_inline]] inline V small_words_to_double(const U32Lanes<V>& words)
{
    return __builtin_convertvector(reinterpret_cast<typename Words<V>::signed_per_lane>(words), V);
}

// The 53-bit uniform of the output pair (a, b) of each lane: ((a >> 5) * 2^26 + (b >> 6)) / 2^53,
// every step exact.
template <class V, int offset>
[[gnu::always_inline]] inline V uniforms(const U32Wide<V>& first, const U32Wide<V>& second)
{
    constexpr auto lanes = std::make_index_sequence<lane_count<V>>{};
    const V high = small_words_to_double<V>(every_fourth<V, offset>(first, second, lanes) >> 5);
    const V low = small_words_to_double<V>(every_fourth<V, offset + 1>(first, second, lanes) >> 6);
    return (high * 67108864.0 + low) / 9007199254740992.0;
}

// count normal values of the stream into draws, in stream order; writes up to lanes - 1 values
// of padding after them. The last outputs of a fill are padded with zeros so that whole vectors
// are converted; padding lanes are never read.
template <class V>
[[gnu::always_inline]] inline void generate_normals(RandomStream& stream, int64_t count, double* draws,
                                                    uint32_t* raw)
{
    constexpr int lanes = lane_count<V>;
    for (int64_t done = 0; done < count; done += normals_per_fill) {
        const int64_t normals = std::min(normals_per_fill, count - done);
        stream.fill_u32(raw, outputs_per_normal * normals);
        const int64_t padded = (normals + lanes - 1) / lanes * lanes;
        std::fill(raw + outputs_per_normal * normals, raw + outputs_per_normal * padded, 0u);
        for (int64_t i = 0; i < padded; i += lanes) {
            U32Wide<V> first;
            U32Wide<V> second;
            std::memcpy(&first, raw + outputs_per_normal * i, sizeof first);
            std::memcpy(&second, raw + outputs_per_normal * i + 2 * lanes, sizeof second);
            const V u1 = uniforms<V, 0>(first, second);
            const V u2 = uniforms<V, 2>(first, second);
            store(draws + done + i, kmath::box_muller<V>(u1, u2));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Batch geometry.

template <class V, int NV, int M>
struct Shape {
    using Vector = V;
    static constexpr int vectors = NV;
    static constexpr int lanes = lane_count<V>;
    static constexpr int batch = lanes * NV;        // samplings per batch
    static constexpr int group = M;                 // markers per pass over a window
    static constexpr int32_t chunk_markers = 128 / M * M;  // markers laid out at once, whole groups
};

// Rows of the sliding statistics window: the longest window plus room to go on for a while
// before the last window is moved back to the front.
inline int32_t window_rows_for(int32_t n, int32_t w, int32_t chunk_markers)
{
    const int32_t longest = std::min(n, w);
    return longest + std::max(chunk_markers, 2 * longest);
}

// Where the kernel is within the model and the batch.
template <int B>
struct Cursor {
    const PrepModel& model;
    const double* slopes;
    double* statistics;    // row r at r * B holds marker window_base + r
    int64_t window_base;
    const double* noise;   // row r at r * B holds marker chunk_start + r
    int64_t chunk_start;

    double* statistic_row(int64_t j) const { return statistics + (j - window_base) * B; }
    const double* noise_row(int64_t j) const { return noise + (j - chunk_start) * B; }
    // Coefficient of marker j on the statistic of marker i, j - w <= i < j.
    double coefficient(int64_t j, int64_t i) const
    {
        const int64_t w = model.w;
        return model.coefficients[j * w + (i - j + w)];
    }
    // First marker of marker j's window.
    int64_t window_start(int64_t j) const { return std::max<int64_t>(0, j - model.w); }
};

// ---------------------------------------------------------------------------------------------
// Scale lookup: all lanes hold the same marker, so each side's table is shared by the lanes; the
// section is chosen per lane with compares and blends, and the side per lane at the end. The
// factor g is chosen first, then s = y * g, the reference's last operation on every path (y * f[0],
// y * interpolated factor, y * f[m - 1]). Table values enter as scalar operands, which GCC
// broadcasts where they are used.

struct ScaleTable {
    int32_t m;
    const double* b;
    const double* f;
    const double* q;  // slopes, q[k] for k >= 1
};

inline ScaleTable scale_table(const PrepModel& model, const double* slopes, int64_t table)
{
    const int64_t start = model.table_starts[table];
    return {model.section_counts[table], model.breakpoints.data() + start, model.factors.data() + start, slopes + start};
}

// Whether y lies beyond breakpoint b, away from 0.0 on the table's side (the scan's test), or
// within the first breakpoint (the first test). Both are false for NaN.
template <bool positive, class V>
[[gnu::always_inline]] inline auto beyond(double b, const V& y)
{
    if constexpr (positive) return b > y;
    else return b < y;
}

template <bool positive, class V>
[[gnu::always_inline]] inline auto within_first(double b0, const V& y)
{
    if constexpr (positive) return b0 >= y;
    else return y >= b0;
}

// The side's scaled statistics. The scan takes the first k with b[k] beyond y; going from the
// last k down to 1 and letting each qualifying k overwrite leaves the first one. Interpolation in
// the reference's order: u = y - b[k-1]; p = q * u; g = f[k-1] + p. With one section every path
// gives y * f[0]; without a table s = y.
template <class V, int NV, bool positive>
[[gnu::always_inline]] inline void side_scaled(const ScaleTable& t, const V (&y)[NV], V (&s)[NV])
{
    if (t.m <= 1) {
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) s[v] = t.m == 1 ? y[v] * t.f[0] : y[v];
        return;
    }
    V g[NV];
    const int32_t last = t.m - 1;
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) {
        g[v] = beyond<positive>(t.b[last], y[v]) ? t.f[last - 1] + t.q[last] * (y[v] - t.b[last - 1])
                                                 : t.f[last];
    }
    for (int32_t k = last - 1; k >= 1; --k) {
        const double b = t.b[k];
        const double b_prev = t.b[k - 1];
        const double f_prev = t.f[k - 1];
        const double q = t.q[k];
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) g[v] = beyond<positive>(b, y[v]) ? f_prev + q * (y[v] - b_prev) : g[v];
    }
    const double b0 = t.b[0];
    const double f0 = t.f[0];
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) s[v] = y[v] * (within_first<positive>(b0, y[v]) ? f0 : g[v]);
}

// Scales marker j's statistics and folds their absolute values into the running maxima:
// max = a > max ? a : max, so NaN is passed over. y <= 0.0 takes the non-positive side.
template <class V, int NV, int B>
[[gnu::always_inline]] inline void scale_and_track(const Cursor<B>& cursor, int64_t j, const V (&y)[NV],
                                                   V (&running_max)[NV])
{
    V non_positive_s[NV];
    V positive_s[NV];
    side_scaled<V, NV, false>(scale_table(cursor.model, cursor.slopes, 2 * j), y, non_positive_s);
    side_scaled<V, NV, true>(scale_table(cursor.model, cursor.slopes, 2 * j + 1), y, positive_s);
    using Bits = kmath::lanes::int_lanes<V>;
    constexpr int64_t magnitude_mask = INT64_MAX;
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) {
        const V s = y[v] <= 0.0 ? non_positive_s[v] : positive_s[v];
        const V a = reinterpret_cast<V>(reinterpret_cast<Bits>(s) & magnitude_mask);
        running_max[v] = a > running_max[v] ? a : running_max[v];
    }
}

// ---------------------------------------------------------------------------------------------
// Window sums of M consecutive markers j0 .. j0 + M - 1 over their shared window.
//
// Marker j0 + m sums the markers from window_start(j0 + m) up to j0 + m - 1 in increasing order,
// starting from 0.0. The markers before j0 are summed for all M markers together, each loaded
// statistic vector serving every marker whose window holds it; then the markers are finished in
// order, and each finished statistic is added to the sums of the later markers of the group.

// The markers before j0 that are in the windows of all M markers: the hot loop.
template <class V, int NV, int M, int B>
[[gnu::always_inline]] inline void accumulate_shared(const Cursor<B>& cursor, int64_t j0, int64_t begin,
                                                     V (&acc)[M][NV])
{
    const int64_t length = j0 - begin;
    if (length <= 0) return;
    // Column of marker j0 + m on marker begin, then one column further per marker.
    const double* columns[M];
    const int64_t w = cursor.model.w;
#pragma GCC unroll 16
    for (int m = 0; m < M; ++m) columns[m] = &cursor.model.coefficients[(j0 + m) * w + (begin - (j0 + m) + w)];
    const double* row = cursor.statistic_row(begin);
    for (int64_t t = 0; t < length; ++t, row += B) {
        V s[NV];
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) s[v] = load<V>(row + v * lane_count<V>);
#pragma GCC unroll 16
        for (int m = 0; m < M; ++m) {
            const double c = columns[m][t];
#pragma GCC unroll 8
            for (int v = 0; v < NV; ++v) acc[m][v] = acc[m][v] + c * s[v];
        }
    }
}

template <class V, int NV, int M, int B>
[[gnu::always_inline]] inline void window_group(const Cursor<B>& cursor, int64_t j0, V (&running_max)[NV])
{
    constexpr int lanes = lane_count<V>;
    V acc[M][NV];
#pragma GCC unroll 16
    for (int m = 0; m < M; ++m)
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) acc[m][v] = V{};

    // Markers before j0 that only the first markers of the group reach.
    const int64_t shared_begin = std::min(cursor.window_start(j0 + M - 1), j0);
    for (int64_t i = cursor.window_start(j0); i < shared_begin; ++i) {
        const double* row = cursor.statistic_row(i);
#pragma GCC unroll 16
        for (int m = 0; m < M; ++m) {
            if (cursor.window_start(j0 + m) > i) continue;
            const double c = cursor.coefficient(j0 + m, i);
#pragma GCC unroll 8
            for (int v = 0; v < NV; ++v) acc[m][v] = acc[m][v] + c * load<V>(row + v * lanes);
        }
    }
    accumulate_shared<V, NV, M>(cursor, j0, shared_begin, acc);

    // The markers of the group, in order.
#pragma GCC unroll 16
    for (int m = 0; m < M; ++m) {
        const int64_t j = j0 + m;
        V y[NV];
        const double* noise = cursor.noise_row(j);
        double* statistics = cursor.statistic_row(j);
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) {
            y[v] = load<V>(noise + v * lanes) + acc[m][v];
            store(statistics + v * lanes, y[v]);
        }
#pragma GCC unroll 16
        for (int later = m + 1; later < M; ++later) {
            if (cursor.window_start(j0 + later) > j) continue;
            const double c = cursor.coefficient(j0 + later, j);
#pragma GCC unroll 8
            for (int v = 0; v < NV; ++v) acc[later][v] = acc[later][v] + c * y[v];
        }
        scale_and_track<V, NV>(cursor, j, y, running_max);
    }
}

// Groups of M markers from j0 on, count markers in all; a last shorter group takes the next
// smaller group size.
template <class V, int NV, int M, int B>
[[gnu::always_inline]] inline void window_groups(const Cursor<B>& cursor, int64_t j0, int64_t count,
                                                 V (&running_max)[NV])
{
    const int64_t end = j0 + count;
    int64_t j = j0;
    for (; j + M <= end; j += M) window_group<V, NV, M>(cursor, j, running_max);
    if constexpr (M > 1) {
        if (j < end) window_groups<V, NV, M - 1>(cursor, j, end - j, running_max);
    }
}

// ---------------------------------------------------------------------------------------------
// One batch.

// Rows i and i + h of a lanes x lanes block after swapping the top right and bottom left h x h
// blocks of each 2h x 2h block: lane k of row i takes row i + h's lane k - h where k has bit h,
// and lane k of row i + h takes row i's lane k + h where k lacks it.
template <class V, int h, std::size_t... K>
[[gnu::always_inline]] inline void swap_blocks(V& upper, V& lower, std::index_sequence<K...>)
{
    constexpr int lanes = lane_count<V>;
    const V new_upper = __builtin_shufflevector(upper, lower, ((K & h) == 0 ? K : lanes + K - h)...);
    const V new_lower = __builtin_shufflevector(upper, lower, ((K & h) == 0 ? K + h : lanes + K)...);
    upper = new_upper;
    lower = new_lower;
}

// Transposes a square block of lanes x lanes doubles held as lanes vectors, one per row.
template <class V, int h = lane_count<V> / 2>
[[gnu::always_inline]] inline void transpose(V (&rows)[lane_count<V>])
{
    constexpr int lanes = lane_count<V>;
#pragma GCC unroll 8
    for (int i = 0; i < lanes; ++i)
        if ((i & h) == 0) swap_blocks<V, h>(rows[i], rows[i + h], std::make_index_sequence<lanes>{});
    if constexpr (h > 1) transpose<V, h / 2>(rows);
}

// Lays out the noise of markers start .. start + count - 1 marker-major: draw times deviation,
// one rounded product each, transposed lanes x lanes at a time. Lanes without a sampling get 0.0,
// which keeps them finite.
template <class V, int B>
[[gnu::always_inline]] inline void lay_out_noise(const PrepModel& model, const double* draws, int32_t samplings,
                                                 int64_t start, int64_t count, double* noise)
{
    constexpr int lanes = lane_count<V>;
    const int64_t n = model.n;
    const double* deviations = &model.deviations[start];
    const int64_t whole_blocks_end = count / lanes * lanes;
    for (int first = 0; first < B; first += lanes) {
        const int present = std::clamp(samplings - first, 0, lanes);
        const double* sampling_draws[lanes];
        for (int i = 0; i < lanes; ++i)
            sampling_draws[i] = i < present ? draws + (first + i) * n + start : nullptr;
        for (int64_t r0 = 0; r0 < whole_blocks_end; r0 += lanes) {
            const V deviation = load<V>(deviations + r0);
            V block[lanes];
#pragma GCC unroll 8
            for (int i = 0; i < lanes; ++i)
                block[i] = i < present ? load<V>(sampling_draws[i] + r0) * deviation : V{};
            transpose<V>(block);
#pragma GCC unroll 8
            for (int k = 0; k < lanes; ++k) store(noise + (r0 + k) * B + first, block[k]);
        }
        for (int64_t r = whole_blocks_end; r < count; ++r)
            for (int i = 0; i < lanes; ++i)
                noise[r * B + first + i] = i < present ? sampling_draws[i][r] * deviations[r] : 0.0;
    }
}

// Makes room for markers up to start + count - 1 in the statistics window: when they would run
// past its end, the rows of the longest window before start move to the front.
template <int B>
[[gnu::always_inline]] inline void slide_window(Cursor<B>& cursor, int32_t window_rows, int64_t start,
                                                int64_t count)
{
    if (start + count - cursor.window_base <= window_rows) return;
    const int64_t longest = std::min(cursor.model.n, cursor.model.w);
    const int64_t keep_from = start - longest;
    const std::size_t bytes = static_cast<std::size_t>(longest * B) * sizeof(double);
    std::memmove(cursor.statistics, cursor.statistic_row(keep_from), bytes);
    cursor.window_base = keep_from;
}

template <class V, int NV, int M>
[[gnu::always_inline]] inline void run_batch(const BatchContext& context)
{
    using BatchShape = Shape<V, NV, M>;
    constexpr int B = BatchShape::batch;
    const PrepModel& model = *context.model;
    const int64_t n = model.n;
    generate_normals<V>(*context.stream, context.samplings * n, context.draws, context.raw_outputs);

    V running_max[NV];
    for (int v = 0; v < NV; ++v) running_max[v] = V{};
    Cursor<B> cursor{model, context.slopes, context.statistics, 0, context.noise, 0};
    for (int64_t start = 0; start < n; start += BatchShape::chunk_markers) {
        const int64_t count = std::min<int64_t>(BatchShape::chunk_markers, n - start);
        lay_out_noise<V, B>(model, context.draws, context.samplings, start, count, context.noise);
        cursor.chunk_start = start;
        slide_window(cursor, context.window_rows, start, count);
        window_groups<V, NV, M>(cursor, start, count, running_max);
    }

    double maxima[B];
    for (int v = 0; v < NV; ++v) store(maxima + v * BatchShape::lanes, running_max[v]);
    std::copy(maxima, maxima + context.samplings, context.out);
}

}  // namespace batched

#pragma GCC diagnostic pop
