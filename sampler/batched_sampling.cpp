// Batched sampling: the CPU dispatch, the work storage and the per-instruction-set entry points
// of the kernel in batched_kernel.h.
//
// No vector value crosses a call here: the kernel hands vectors only to built-ins and to
// always_inline functions (see batched_kernel.h), so GCC's warning on their argument-passing ABI
// in code built without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "sampler/batched_sampling.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/files.h"
#include "sampler/batched_kernel.h"

namespace {

using Vec8 = double __attribute__((vector_size(64)));
using Vec4 = double __attribute__((vector_size(32)));
using Vec2 = double __attribute__((vector_size(16)));

// Register blocking per instruction set, Shape<lane type, NV, M>: the M x NV accumulators, the NV
// statistic vectors of a row and the M broadcast coefficients fit the register file (5 x 4 + 4 + 5
// of 32 zmm registers with AVX-512, 3 x 3 + 3 + 3 of 16 ymm with AVX2, 2 x 4 + 4 + 2 of 16 xmm
// with SSE2). Batches of 32, 12 and 8 samplings.
using Avx512Shape = batched::Shape<Vec8, 4, 5>;
using Avx2Shape = batched::Shape<Vec4, 3, 3>;
using PortableShape = batched::Shape<Vec2, 4, 2>;

template <class Shape>
[[gnu::always_inline]] inline void run_shape(const batched::BatchContext& context)
{
    batched::run_batch<typename Shape::Vector, Shape::vectors, Shape::group>(context);
}

[[gnu::target("avx512f,avx512dq,avx512vl,avx512bw")]] void run_batch_avx512(const batched::BatchContext& context)
{
    run_shape<Avx512Shape>(context);
}

[[gnu::target("avx2")]] void run_batch_avx2(const batched::BatchContext& context)
{
    run_shape<Avx2Shape>(context);
}

void run_batch_portable(const batched::BatchContext& context)
{
    run_shape<PortableShape>(context);
}

struct PathKernel {
    int32_t batch;
    int32_t chunk_markers;
    int32_t lanes;
    void (*run)(const batched::BatchContext&);
};

template <class Shape>
constexpr PathKernel kernel_of(void (*run)(const batched::BatchContext&))
{
    return {Shape::batch, Shape::chunk_markers, Shape::lanes, run};
}

PathKernel path_kernel(SamplingPath path)
{
    switch (path) {
    case SamplingPath::avx512:
        return kernel_of<Avx512Shape>(run_batch_avx512);
    case SamplingPath::avx2:
        return kernel_of<Avx2Shape>(run_batch_avx2);
    case SamplingPath::portable:
        break;
    }
    return kernel_of<PortableShape>(run_batch_portable);
}

bool cpu_supports(SamplingPath path)
{
    __builtin_cpu_init();
    switch (path) {
    case SamplingPath::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
    case SamplingPath::avx2:
        return __builtin_cpu_supports("avx2");
    case SamplingPath::portable:
        break;
    }
    return true;
}

std::optional<SamplingPath> forced_path;

SamplingPath widest_available_path()
{
    static const SamplingPath widest = available_sampling_paths().back();
    return widest;
}

// (f[k] - f[k-1]) / (b[k] - b[k-1]) for k >= 1 of every table, at the table's entry k: the same
// operands and the same rounding as the reference's interpolation, computed once.
HeapArray<double> interpolation_slopes(const PrepModel& model)
{
    const int64_t entries = model.breakpoints.size();
    HeapArray<double> slopes(entries, "the interpolation slopes");
    const int64_t tables = 2 * static_cast<int64_t>(model.n);
    for (int64_t table = 0; table < tables; ++table) {
        const int64_t start = model.table_starts[table];
        const double* b = model.breakpoints.data() + start;
        const double* f = model.factors.data() + start;
        if (model.section_counts[table] > 0) slopes[start] = 0.0;
        for (int32_t k = 1; k < model.section_counts[table]; ++k) {
            const double delta_f = f[k] - f[k - 1];
            const double delta_b = b[k] - b[k - 1];
            slopes[start + k] = delta_f / delta_b;
        }
    }
    return slopes;
}

}  // namespace

const char* sampling_path_name(SamplingPath path)
{
    switch (path) {
    case SamplingPath::avx512:
        return "avx512";
    case SamplingPath::avx2:
        return "avx2";
    case SamplingPath::portable:
        break;
    }
    return "portable";
}

std::vector<SamplingPath> available_sampling_paths()
{
    std::vector<SamplingPath> paths;
    for (SamplingPath path : {SamplingPath::portable, SamplingPath::avx2, SamplingPath::avx512})
        if (cpu_supports(path)) paths.push_back(path);
    return paths;
}

SamplingPath active_sampling_path()
{
    return forced_path.value_or(widest_available_path());
}

void force_sampling_path(SamplingPath path)
{
    if (!cpu_supports(path)) fail("Sampling path %s is not supported by this CPU\n", sampling_path_name(path));
    forced_path = path;
}

BatchedSampler::BatchedSampler(const PrepModel& model, SamplingPath path)
    : model_(model), path_(path), batch_(path_kernel(path).batch)
{
    if (!cpu_supports(path)) fail("Sampling path %s is not supported by this CPU\n", sampling_path_name(path));
    const PathKernel kernel = path_kernel(path_);
    const int64_t n = model.n;
    window_rows_ = batched::window_rows_for(model.n, model.w, kernel.chunk_markers);
    slopes_ = interpolation_slopes(model);
    draws_ = HeapArray<double>(batch_ * n + kernel.lanes, "the batch of normal values");
    statistics_ = HeapArray<double>(static_cast<int64_t>(window_rows_) * batch_, "the batch statistics");
    noise_ = HeapArray<double>(static_cast<int64_t>(kernel.chunk_markers) * batch_, "the batch noise");
    raw_outputs_ = HeapArray<uint32_t>(batched::outputs_per_normal * (batched::normals_per_fill + kernel.lanes),
                                       "the generator outputs");
}

void BatchedSampler::sample_block(RandomStream& stream, int32_t count, double* out)
{
    const PathKernel kernel = path_kernel(path_);
    batched::BatchContext context{.model = &model_,
                                  .slopes = slopes_.data(),
                                  .stream = &stream,
                                  .samplings = 0,
                                  .draws = draws_.data(),
                                  .raw_outputs = raw_outputs_.data(),
                                  .statistics = statistics_.data(),
                                  .window_rows = window_rows_,
                                  .noise = noise_.data(),
                                  .out = out};
    for (int32_t first = 0; first < count; first += batch_) {
        context.samplings = std::min(batch_, count - first);
        context.out = out + first;
        kernel.run(context);
    }
}

