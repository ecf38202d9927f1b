// Sampling speed of kelbo_2run on four deterministic workloads: the batched kernel against the
// one-sampling-at-a-time reference, in one thread, and against this core's peak rate of separate
// vector multiplies and adds.
//
// usage: sampling_bench [--seconds=S] [--path=portable|avx2|avx512] [W1 W2 W3 W4]
#pragma GCC diagnostic ignored "-Wpsabi"  // the peak probe's vectors never cross a call

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mathkit/random_stream.h"
#include "sampler/batched_sampling.h"
#include "sampler/kelbo_2run.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every rate is the best of several rounds: other work on the machine only ever slows a round down.
constexpr int timing_rounds = 5;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------------------------
// Peak probe: independent chains of multiplies and of adds, as many of each as keep both kinds of
// unit busy, on the widest vectors the CPU has. The factor 1.0 and the term 0.0 come from memory
// the compiler cannot see through, so the values stay put and every operation is executed.

constexpr int probe_chains = 12;
constexpr int64_t probe_rounds = 200000000;

volatile double probe_one = 1.0;
volatile double probe_zero = 0.0;

template <class V, std::size_t... I>
[[gnu::always_inline]] inline V splat(double x, std::index_sequence<I...>)
{
    const V first = {x};
    return __builtin_shufflevector(first, first, (I * 0)...);
}

template <class V>
[[gnu::always_inline]] inline V splat(double x)
{
    return splat<V>(x, std::make_index_sequence<sizeof(V) / sizeof(double)>{});
}

// Returns multiply-add pairs per second (one multiply and one add per lane count as one).
template <class V>
[[gnu::always_inline]] inline double probe_peak(int64_t rounds)
{
    const V factor = splat<V>(probe_one);
    const V term = splat<V>(probe_zero);
    V products[probe_chains];
    V sums[probe_chains];
#pragma GCC unroll 16
    for (int c = 0; c < probe_chains; ++c) {
        products[c] = splat<V>(1.0 + c);
        sums[c] = splat<V>(2.0 + c);
    }
    const Clock::time_point start = Clock::now();
    for (int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 16
        for (int c = 0; c < probe_chains; ++c) {
            products[c] = products[c] * factor;
            sums[c] = sums[c] + term;
        }
    }
    const double elapsed = seconds_since(start);
    for (int c = 0; c < probe_chains; ++c)
        if (products[c][0] != 1.0 + c || sums[c][0] != 2.0 + c) std::fprintf(stderr, "peak probe: values moved\n");
    return static_cast<double>(rounds) * probe_chains * (sizeof(V) / sizeof(double)) / elapsed;
}

using Vec8 = double __attribute__((vector_size(64)));
using Vec4 = double __attribute__((vector_size(32)));
using Vec2 = double __attribute__((vector_size(16)));

[[gnu::target("avx512f")]] double probe_avx512(int64_t rounds)
{
    return probe_peak<Vec8>(rounds);
}

[[gnu::target("avx2")]] double probe_avx2(int64_t rounds)
{
    return probe_peak<Vec4>(rounds);
}

double probe_sse2(int64_t rounds)
{
    return probe_peak<Vec2>(rounds);
}

double peak_multiply_adds_per_second(SamplingPath widest)
{
    double (*probe)(int64_t) = widest == SamplingPath::avx512 ? probe_avx512
                               : widest == SamplingPath::avx2 ? probe_avx2
                                                              : probe_sse2;
    double best = 0.0;
    for (int round = 0; round < timing_rounds; ++round) best = std::max(best, probe(probe_rounds / timing_rounds));
    return best;
}

// ---------------------------------------------------------------------------------------------
// Workloads: coefficients uniform in +-0.5 / w, deviation 1, four breakpoints per side.

struct Workload {
    const char* name;
    int32_t n;
    int32_t w;
};

const Workload workloads[] = {{"W1", 20000, 100}, {"W2", 5000, 1000}, {"W3", 200000, 0}, {"W4", 100000, 300}};

PrepModel workload_model(const Workload& workload)
{
    const int64_t n = workload.n;
    const int64_t w = workload.w;
    PrepModel model;
    model.n = workload.n;
    model.w = workload.w;
    std::mt19937_64 rng(static_cast<uint64_t>(n * 1000 + w));
    std::uniform_real_distribution<double> coefficient(-0.5 / static_cast<double>(w == 0 ? 1 : w),
                                                       0.5 / static_cast<double>(w == 0 ? 1 : w));
    model.coefficients = HeapArray<double>(n * w, "coefficients");
    for (int64_t i = 0; i < n * w; ++i) model.coefficients[i] = coefficient(rng);
    model.deviations = HeapArray<double>(n, "deviations");
    for (int64_t j = 0; j < n; ++j) model.deviations[j] = 1.0;

    constexpr int sections = 4;
    const double non_positive_b[sections] = {-1.0, -2.0, -3.0, -4.0};
    const double positive_b[sections] = {1.0, 2.0, 3.0, 4.0};
    const double f[sections] = {1.0, 1.1, 1.3, 1.6};
    model.section_counts = HeapArray<int32_t>(2 * n, "section counts");
    model.table_starts = HeapArray<int64_t>(2 * n + 1, "table starts");
    model.breakpoints = HeapArray<double>(2 * n * sections, "breakpoints");
    model.factors = HeapArray<double>(2 * n * sections, "factors");
    for (int64_t table = 0; table < 2 * n; ++table) {
        model.section_counts[table] = sections;
        model.table_starts[table] = table * sections;
        for (int k = 0; k < sections; ++k) {
            model.breakpoints[table * sections + k] = table % 2 == 0 ? non_positive_b[k] : positive_b[k];
            model.factors[table * sections + k] = f[k];
        }
    }
    model.table_starts[2 * n] = 2 * n * sections;
    return model;
}

// Window terms of one sampling: marker j sums min(j, w) products.
double window_terms(const Workload& workload)
{
    double terms = 0.0;
    for (int64_t j = 0; j < workload.n; ++j) terms += static_cast<double>(std::min<int64_t>(j, workload.w));
    return terms;
}

// Runs blocks of the given size in several rounds until the time budget is spent and returns the
// best round's samplings per second.
template <class DrawBlock>
double best_rate(int32_t block, double budget, DrawBlock draw_block)
{
    double best = 0.0;
    for (int round = 0; round < timing_rounds; ++round) {
        const Clock::time_point start = Clock::now();
        int64_t done = 0;
        do {
            draw_block(block);
            done += block;
        } while (seconds_since(start) < budget / timing_rounds);
        best = std::max(best, static_cast<double>(done) / seconds_since(start));
    }
    return best;
}

void run_workload(const Workload& workload, SamplingPath path, double seconds, double peak)
{
    const PrepModel model = workload_model(workload);
    constexpr uint32_t seed = 12345;

    // Reference and batched path from the same seed: the first values must agree bit for bit.
    RandomStream reference_stream(seed);
    SamplingWork work(model.n);
    std::vector<double> reference_values;
    const double reference_rate = best_rate(1, seconds / 3, [&](int32_t count) {
        const std::size_t at = reference_values.size();
        reference_values.resize(at + count);
        sample_block_reference(model, reference_stream, work, count, &reference_values[at]);
    });

    RandomStream stream(seed);
    BatchedSampler sampler(model, path);
    const int32_t block = sampler.batch_size() * 4;
    std::vector<double> first_values(block);
    sampler.sample_block(stream, block, first_values.data());  // warms the buffers up
    const std::size_t compared = std::min<std::size_t>(block, reference_values.size());
    const bool same = std::memcmp(first_values.data(), reference_values.data(), compared * sizeof(double)) == 0;
    std::vector<double> values(block);
    const double rate =
        best_rate(block, seconds, [&](int32_t count) { sampler.sample_block(stream, count, values.data()); });

    const double multiply_adds = window_terms(workload) * rate;
    std::printf("%-3s n=%-7d w=%-5d %-8s B=%-3d %10.1f samplings/s %9.3g multiply-adds/s %9.3g normals/s "
                "speed-up %6.1fx  %5.1f%% of peak  (reference %.1f samplings/s; first %zu values %s)\n",
                workload.name, workload.n, workload.w, sampling_path_name(path), sampler.batch_size(), rate,
                multiply_adds, rate * workload.n, rate / reference_rate, 100.0 * multiply_adds / peak, reference_rate,
                compared, same ? "bit-identical" : "DIFFER");
}

// The processor's name as the kernel reports it, for the record.
std::string cpu_model_name()
{
    FILE* info = std::fopen("/proc/cpuinfo", "r");
    if (info == nullptr) return "unknown";
    char line[512];
    std::string name = "unknown";
    while (std::fgets(line, sizeof line, info) != nullptr) {
        if (std::strncmp(line, "model name", 10) != 0) continue;
        const char* colon = std::strchr(line, ':');
        if (colon != nullptr) name = std::string(colon + 2, std::strcspn(colon + 2, "\n"));
        break;
    }
    std::fclose(info);
    return name;
}

SamplingPath path_named(const std::string& name)
{
    for (const SamplingPath path : available_sampling_paths())
        if (name == sampling_path_name(path)) return path;
    std::fprintf(stderr, "path %s is not available on this CPU\n", name.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 2.0;
    SamplingPath path = active_sampling_path();
    std::vector<std::string> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--seconds=", 0) == 0) {
            seconds = std::atof(argument.c_str() + 10);
        } else if (argument.rfind("--path=", 0) == 0) {
            path = path_named(argument.substr(7));
        } else {
            chosen.push_back(argument);
        }
    }

    const SamplingPath widest = available_sampling_paths().back();
    const double peak = peak_multiply_adds_per_second(widest);
    std::printf("cpu: %s; widest path %s; one thread; rates are the best of %d rounds\n", cpu_model_name().c_str(),
                sampling_path_name(widest), timing_rounds);
    std::printf("peak of separate vector multiply and add (%s): %.3g multiply-adds/s\n", sampling_path_name(widest),
                peak);
    for (const Workload& workload : workloads) {
        bool wanted = chosen.empty();
        for (const std::string& name : chosen) wanted = wanted || name == workload.name;
        if (wanted) run_workload(workload, path, seconds, peak);
    }
    return 0;
}
