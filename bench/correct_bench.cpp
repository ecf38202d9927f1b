// Correction benchmark: kelbo_4correct -p on 10^7 pointwise p-values with a map file (by
// default) against a sorted sample of 10^6 samplings, compared with what it costs just to move
// that much text:
//   - copying the two input files byte for byte into one output file (the floor: plain I/O);
//   - reading the p-values with "%lf" and the map file line by line and writing one row per
//     value with the report's own number formats, computing nothing (text in, text out).
//
// usage: correct_bench [values] [samplings]
// The inputs are written just before they are read, so they come from the page cache.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/files.h"

namespace {

double megabytes_of(const std::string& path)
{
    return static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

// Sampled genome-wide maxima: a Gumbel spread around 4.5, sorted ascending.
void write_sorted_file(const std::string& path, int32_t samplings, std::mt19937_64& generator)
{
    std::uniform_real_distribution<double> uniform(1e-300, 1.0);
    std::vector<double> values(static_cast<std::size_t>(samplings));
    for (double& v : values) v = std::max(0.0, 4.5 - 0.35 * std::log(-std::log(uniform(generator))));
    std::sort(values.begin(), values.end());
    FILE* out = writefile(path.c_str());
    write_or_fail(out, values.data(), sizeof(double), values.size(), path.c_str());
    close_written_or_fail(out, path.c_str());
}

// Mostly uniform p-values, one in a thousand far into the tail; the map file's lines are
// "chr rsid pos" after a comment header.
void write_text_inputs(const std::string& pvalue_path, const std::string& map_path, int64_t count,
                       std::mt19937_64& generator)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    FILE* pvalues = writefile(pvalue_path.c_str());
    FILE* map = writefile(map_path.c_str());
    std::fputs("#chr\trsid\tpos\n", map);
    int64_t position = 10000;
    for (int64_t k = 0; k < count; ++k) {
        const double u = uniform(generator);
        std::fprintf(pvalues, "%.6e\n", k % 1000 == 0 ? u * 1e-6 : u);
        position += 100 + static_cast<int64_t>(u * 900);
        std::fprintf(map, "%d\trs%lld\t%lld\n", static_cast<int>(1 + k * 22 / count), static_cast<long long>(k + 1000),
                     static_cast<long long>(position));
    }
    close_written_or_fail(pvalues, pvalue_path.c_str());
    close_written_or_fail(map, map_path.c_str());
}

void append_file(FILE* out, const std::string& path, std::vector<char>& block)
{
    FILE* in = readfile(path.c_str());
    std::size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), in)) > 0) std::fwrite(block.data(), 1, got, out);
    std::fclose(in);
}

double time_byte_copy(const std::string& pvalue_path, const std::string& map_path, const std::string& out_path)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> block(1 << 20);
    FILE* out = writefile(out_path.c_str());
    append_file(out, pvalue_path, block);
    append_file(out, map_path, block);
    close_written_or_fail(out, out_path.c_str());
    return bench::seconds_since(start);
}

// Reads every p-value and map line as text and writes one row per value in the report's
// formats; the "results" are the input itself, so only the text handling is timed.
double time_text_round_trip(const std::string& pvalue_path, const std::string& map_path, const std::string& out_path)
{
    const auto start = std::chrono::steady_clock::now();
    FILE* pvalues = readfile(pvalue_path.c_str());
    FILE* map = readfile(map_path.c_str());
    FILE* out = writefile(out_path.c_str());
    std::vector<char> line(1 << 16);
    char id[100];
    double p;
    std::fprintf(out, "#header\n");
    while (std::fscanf(pvalues, "%lf", &p) == 1) {
        do {
            if (std::fgets(line.data(), static_cast<int>(line.size()), map) == nullptr) fail("map file too short\n");
        } while (line[0] == '#');
        if (std::sscanf(line.data(), "%*s %99s", id) != 1) fail("map line without an id\n");
        std::fputs(id, out);
        std::fprintf(out, "\t%.8le\t%.8le\t%.8le(%.5lf%%)\t%.0lf\n", p, p, p, p * 100.0, 1.0 / p);
    }
    std::fclose(pvalues);
    std::fclose(map);
    close_written_or_fail(out, out_path.c_str());
    return bench::seconds_since(start);
}

void report(const char* what, double seconds, double reference)
{
    std::printf("  %-52s %8.3f s  (%.2f x the text round trip)\n", what, seconds, seconds / reference);
}

}  // namespace

int main(int argc, char** argv)
{
    const int64_t count = argc > 1 ? std::atoll(argv[1]) : 10000000;
    const int32_t samplings = argc > 2 ? std::atoi(argv[2]) : 1000000;
    if (count < 1 || samplings < 1) fail("usage: correct_bench [values] [samplings]\n");

    const std::string dir = bench::make_temp_dir("kelbo_correct_bench");
    const std::string sorted = dir + "/sorted.bin";
    const std::string pvalues = dir + "/pvalues.txt";
    const std::string map = dir + "/map.txt";
    std::mt19937_64 generator(20240517);
    write_sorted_file(sorted, samplings, generator);
    write_text_inputs(pvalues, map, count, generator);
    std::printf("kelbo_4correct -p: %lld p-values (%.0f MB) with a map file (%.0f MB), %d samplings\n",
                static_cast<long long>(count), megabytes_of(pvalues), megabytes_of(map), samplings);

    const double copy_time = time_byte_copy(pvalues, map, dir + "/copy.txt");
    const double round_trip_time = time_text_round_trip(pvalues, map, dir + "/round_trip.txt");
    const std::string report_path = dir + "/report.txt";
    const double program_time = bench::time_program({KELBO_4CORRECT, "-p", sorted, pvalues, report_path, map});

    report("byte copy of both inputs", copy_time, round_trip_time);
    report("text round trip (read both, write rows, no computing)", round_trip_time, round_trip_time);
    report("the program kelbo_4correct -p with the map file", program_time, round_trip_time);
    std::printf("  output: %.0f MB report, %.0f MB round-trip rows\n", megabytes_of(report_path),
                megabytes_of(dir + "/round_trip.txt"));

    std::filesystem::remove_all(dir);
    return 0;
}
