// The three programs run one after another, as a user runs them: corrected p-values and
// per-marker thresholds of independent markers against their closed forms, the merge of
// sampled chromosomes against its inputs, and the bundled example.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/prep_files.h"
#include "tests/test_support.h"

namespace {

const std::string example_dir = std::string(KELBO_SOURCE_DIR) + "/example";
const std::string pvalue_header =
    "#SNP_id\tPointwise-P\tCorrected-P\tApprox.STDEV(% of P)\tEffective#ofTests\tNote";
const std::string threshold_header =
    "#Signif-threshold\tPer-marker-thres\tApprox.STDEV(% of P)\tEffective#ofTests\tNote";

void expect_success(const std::vector<std::string>& argv)
{
    const CommandResult result = run_program(argv);
    EXPECT_EQ(result.status, 0) << argv[0] << ": " << result.err;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

// One kelbo_2run per prep set, seeds first_seed, first_seed + 1, ...; returns the max stat files.
std::vector<std::string> sample_chromosomes(const TempDir& dir, const std::vector<std::string>& preps, int samplings,
                                            int first_seed)
{
    std::vector<std::string> max_stat_files;
    for (std::size_t c = 0; c < preps.size(); ++c) {
        const std::string max_stat = dir.path("chr" + std::to_string(c + 1) + ".maxstat");
        expect_success({KELBO_2RUN, preps[c], max_stat, std::to_string(samplings), std::to_string(first_seed + c)});
        max_stat_files.push_back(max_stat);
    }
    return max_stat_files;
}

std::string merge(const TempDir& dir, const std::vector<std::string>& max_stat_files)
{
    const std::string sorted = dir.path("sorted.bin");
    std::vector<std::string> argv = {KELBO_3SORT, sorted};
    argv.insert(argv.end(), max_stat_files.begin(), max_stat_files.end());
    expect_success(argv);
    return sorted;
}

// Prep sets of independent markers, one per chromosome size; returns their prep names.
std::vector<std::string> independent_chromosomes(const TempDir& dir, const std::vector<int>& sizes)
{
    std::vector<std::string> preps;
    for (std::size_t c = 0; c < sizes.size(); ++c) {
        preps.push_back(dir.path("independent" + std::to_string(c + 1)));
        write_prep_set(preps.back(), independent_markers(sizes[c]));
    }
    return preps;
}

std::string numbers_file(const std::vector<double>& values)
{
    std::string text;
    char number[40];
    for (double v : values) {
        std::snprintf(number, sizeof number, "%.17g\n", v);
        text += number;
    }
    return text;
}

// The rows of a final output file, fields split at tabs; the first two lines are checked
// against the number of samplings and the mode's header.
std::vector<std::vector<std::string>> report_rows(const std::string& path, int samplings, const std::string& header)
{
    const std::vector<std::string> lines = split(read_text(path), '\n');
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2) return {};
    EXPECT_EQ(lines[0], "#Result based on " + std::to_string(samplings) + " sampling");
    EXPECT_EQ(lines[1], header);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 2; i < lines.size(); ++i) rows.push_back(split(lines[i], '\t'));
    return rows;
}

// Second column of every line of the map file that is not blank and not a '#' comment.
std::vector<std::string> map_ids(const std::string& path)
{
    std::vector<std::string> ids;
    for (const std::string& line : split(read_text(path), '\n')) {
        std::stringstream words(line);
        std::string first, second;
        if (!(words >> first) || first[0] == '#') continue;
        words >> second;
        ids.push_back(second);
    }
    return ids;
}

// Independent markers over three chromosomes of unequal size.
const std::vector<int> chromosome_sizes = {25, 20, 15};
constexpr int marker_total = 60;
constexpr int independent_samplings = 200000;

// Family-wise rate of n independent tests at the per-marker level p: 1 - (1 - p)^n.
double family_wise_rate(double p, int n)
{
    return -std::expm1(n * std::log1p(-p));
}

// Per-marker level whose family-wise rate over n independent tests is c.
double per_marker_level(double c, int n)
{
    return -std::expm1(std::log1p(-c) / n);
}

double binomial_se(double share, int trials)
{
    return std::sqrt(share * (1.0 - share) / trials);
}

}  // namespace

// For n independent markers the corrected p-value of p is 1 - (1 - p)^n. The sampled value is
// a share of N samplings, binomial around it: each one must lie within 4 standard errors.
TEST(PipelineTest, CorrectedPValuesOfIndependentMarkersMatchClosedForm)
{
    TempDir dir;
    const std::vector<std::string> preps = independent_chromosomes(dir, chromosome_sizes);
    const std::string sorted = merge(dir, sample_chromosomes(dir, preps, independent_samplings, 7001));

    const std::vector<double> targets = {0.01, 0.03, 0.1, 0.25, 0.5};
    std::vector<double> pvalues;
    for (double c : targets) pvalues.push_back(per_marker_level(c, marker_total));
    write_text(dir.path("pvalues.txt"), numbers_file(pvalues));
    expect_success({KELBO_4CORRECT, "-p", sorted, dir.path("pvalues.txt"), dir.path("report.txt")});

    const auto rows = report_rows(dir.path("report.txt"), independent_samplings, pvalue_header);
    ASSERT_EQ(rows.size(), pvalues.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        ASSERT_GE(rows[k].size(), 5u);
        EXPECT_EQ(rows[k][0], "SNP" + std::to_string(k + 1));
        const double expected = family_wise_rate(pvalues[k], marker_total);
        EXPECT_NEAR(std::stod(rows[k][2]), expected, 4 * binomial_se(expected, independent_samplings))
            << "pointwise p " << pvalues[k];
    }
}

// The per-marker threshold at alpha is the two-sided p-value of the sampled maximum with an
// alpha share of the samplings at or above it, an upper order statistic. The true exceedance
// probability of that statistic, 1 - (1 - threshold)^n for independent markers, is the
// k-th smallest of N uniforms, Beta(k, N - k + 1): mean k / (N + 1), deviation about
// sqrt(alpha (1 - alpha) / N). It must lie within 4 such deviations of alpha, which puts the
// threshold itself near 1 - (1 - alpha)^(1/n).
TEST(PipelineTest, PerMarkerThresholdsOfIndependentMarkersMatchClosedForm)
{
    TempDir dir;
    const std::vector<std::string> preps = independent_chromosomes(dir, chromosome_sizes);
    const std::string sorted = merge(dir, sample_chromosomes(dir, preps, independent_samplings, 8101));

    const std::vector<double> alphas = {0.1, 0.05, 0.01};
    write_text(dir.path("thresholds.txt"), numbers_file(alphas));
    expect_success({KELBO_4CORRECT, "-t", sorted, dir.path("thresholds.txt"), dir.path("report.txt")});

    const auto rows = report_rows(dir.path("report.txt"), independent_samplings, threshold_header);
    ASSERT_EQ(rows.size(), alphas.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        ASSERT_GE(rows[k].size(), 4u);
        const double threshold = std::stod(rows[k][1]);
        const double tolerance = 4 * binomial_se(alphas[k], independent_samplings);
        EXPECT_NEAR(family_wise_rate(threshold, marker_total), alphas[k], tolerance)
            << "alpha " << alphas[k] << ": threshold " << threshold << ", closed form "
            << per_marker_level(alphas[k], marker_total);
    }
}

// Sampled chromosomes (one with a correlated window and scale tables) merged by kelbo_3sort:
// the sorted file is exactly the element-wise maximum of the max stat files, ascending.
TEST(PipelineTest, MergeOfSampledChromosomesIsTheirSortedElementwiseMaximum)
{
    TempDir dir;
    std::vector<std::string> preps = independent_chromosomes(dir, {7, 3});
    PrepSet chain;
    chain.n = 5;
    chain.w = 2;
    chain.coefficients = {0.0, 0.0, 0.0, 0.7, 0.2, 0.5, -0.3, 0.6, 0.1, 0.4};
    chain.deviations = {1.0, 0.7, 0.8, 0.75, 0.9};
    chain.section_counts = {0, 0, 0, 2, 1, 0, 0, 0, 0, 0};
    chain.scale = {0.5, 2.0, 1.0, 0.9, -1.0, 1.1};
    preps.push_back(dir.path("chain"));
    write_prep_set(preps.back(), chain);

    const int merged_samplings = 2500;
    const std::vector<std::string> max_stat_files = sample_chromosomes(dir, preps, merged_samplings, 31);
    const std::vector<double> sorted = read_doubles(merge(dir, max_stat_files));

    std::vector<double> expected(merged_samplings, 0.0);
    for (const std::string& file : max_stat_files) {
        const std::vector<double> values = read_doubles(file);
        ASSERT_EQ(values.size(), expected.size()) << file;
        for (std::size_t i = 0; i < values.size(); ++i) expected[i] = std::max(expected[i], values[i]);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    EXPECT_GT(sorted.front(), 0.0);
}

// The bundled example through the whole chain: one row per p-value, labelled by the map file's
// rsids in order, and one row per significance threshold.
TEST(PipelineTest, BundledExampleRunsThroughTheChain)
{
    TempDir dir;
    const std::string data = example_dir + "/data";
    std::vector<std::string> preps;
    for (const char* chromosome : {"chr1", "chr2", "chr3"}) preps.push_back(data + "/" + chromosome);
    const int example_samplings = 2000;
    const std::string sorted = merge(dir, sample_chromosomes(dir, preps, example_samplings, 1001));

    expect_success({KELBO_4CORRECT, "-p", sorted, data + "/pvalues.txt", dir.path("p.txt"), data + "/map.txt"});
    const auto rows = report_rows(dir.path("p.txt"), example_samplings, pvalue_header);
    const std::vector<std::string> ids = map_ids(data + "/map.txt");
    const std::vector<std::string> pvalues = split(read_text(data + "/pvalues.txt"), '\n');
    ASSERT_EQ(rows.size(), ids.size());
    ASSERT_EQ(rows.size(), pvalues.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        ASSERT_GE(rows[k].size(), 5u) << "row " << k;
        EXPECT_EQ(rows[k][0], ids[k]);
        EXPECT_EQ(std::stod(rows[k][1]), std::stod(pvalues[k]));
    }

    expect_success({KELBO_4CORRECT, "-t", sorted, data + "/thresholds.txt", dir.path("t.txt")});
    EXPECT_EQ(report_rows(dir.path("t.txt"), example_samplings, threshold_header).size(),
              split(read_text(data + "/thresholds.txt"), '\n').size());
}

// The committed example files are exactly what the script in the project writes.
TEST(PipelineTest, BundledExampleIsWhatItsScriptWrites)
{
    TempDir dir;
    const CommandResult generated =
        run_program({"/usr/bin/env", "python3", example_dir + "/make_example.py", dir.path("data")});
    ASSERT_EQ(generated.status, 0) << generated.err;

    std::vector<std::string> committed, regenerated;
    for (const auto& entry : std::filesystem::directory_iterator(example_dir + "/data"))
        committed.push_back(entry.path().filename());
    for (const auto& entry : std::filesystem::directory_iterator(dir.path("data")))
        regenerated.push_back(entry.path().filename());
    std::sort(committed.begin(), committed.end());
    std::sort(regenerated.begin(), regenerated.end());
    ASSERT_EQ(committed, regenerated);
    for (const std::string& name : committed)
        EXPECT_TRUE(read_text(example_dir + "/data/" + name) == read_text(dir.path("data/" + name))) << name;
}
