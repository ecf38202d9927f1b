// kelbo_2run: samples the null distribution of the largest absolute scaled marker statistic
// of one chromosome and writes one value per sampling to the max stat file.
// Built twice: as the program, and with KELBO_LIBRARY_BUILD defined as a library without main
// whose pieces the tests call directly.
#include "sampler/kelbo_2run.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "common/ieee_double.h"
#include "common/numbers.h"
#include "mathkit/vector_ops.h"
#include "sampler/batched_sampling.h"

namespace {

// Buffer size used when counting line pieces for the marker count. A line of up to 19999999
// characters, line feed included, counts as one marker. A longer line counts as more than one.
constexpr int32_t marker_list_fgets_size = 20000000;

// Outcomes of read_integer_word. Only ok means the value was stored.
enum class IntegerWord { ok, not_an_integer, end_of_file, out_of_range };

// Reads one integer as "%d" would: white space, an optional sign, decimal digits. The digits
// end at the first other character, which is left in the stream. A read error ends the run
// with "Cannot read file %s\n" and the name.
IntegerWord read_integer_word(FILE* stream, const std::string& name, int32_t* value)
{
    int c;
    do {
        c = std::getc(stream);
    } while (c != EOF && std::isspace(c));
    // Checking the error flag here keeps a read error from being taken for the end of a file that
    // holds only white space.
    if (std::ferror(stream)) fail("Cannot read file %s\n", name.c_str());
    if (c == EOF) return IntegerWord::end_of_file;
    const bool negative = c == '-';
    if (c == '-' || c == '+') c = std::getc(stream);
    // A sign with no digit after it gives not_an_integer. The sign has already been consumed.
    if (c == EOF || !std::isdigit(c)) return IntegerWord::not_an_integer;
    int64_t magnitude = 0;
    for (; c != EOF && std::isdigit(c); c = std::getc(stream)) {
        // Digits past the 32-bit range are still consumed but stop adding to the magnitude, so the
        // int64 cannot overflow. For "-2147483648" the magnitude stops at 2147483648 and negates
        // to INT32_MIN, which is ok. For "99999999999" it stops at 9999999999, which is
        // out_of_range.
        if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (c - '0');
    }
    if (std::ferror(stream)) fail("Cannot read file %s\n", name.c_str());
    // The terminating character goes back into the stream, so whatever follows the integer is
    // still there to be read.
    if (c != EOF) std::ungetc(c, stream);
    const int64_t number = negative ? -magnitude : magnitude;
    if (number < INT32_MIN || number > INT32_MAX) return IntegerWord::out_of_range;
    *value = static_cast<int32_t>(number);
    return IntegerWord::ok;
}

std::string prep_file_name(const std::string& prep_name, const char* suffix)
{
    return prep_name + suffix;
}

int32_t read_marker_count(const std::string& name)
{
    FILE* stream = readfile(name.c_str());
    // Each line piece counts as one marker, including a last line with no line feed. An empty file
    // gives 0 markers.
    const int64_t pieces = count_line_pieces(stream, marker_list_fgets_size, name.c_str());
    closefile(stream);
    if (pieces > max_marker_count) fail("Marker list file %s lists more than %d markers\n", name.c_str(), max_marker_count);
    return static_cast<int32_t>(pieces);
}

int32_t read_window_size(const std::string& name, int32_t n)
{
    FILE* stream = readfile(name.c_str());
    int32_t w = 0;
    // Only the first word is read. Anything after the window size is ignored.
    if (read_integer_word(stream, name, &w) != IntegerWord::ok)
        fail("Window size file %s does not start with an integer window size\n", name.c_str());
    closefile(stream);
    if (w < 0) fail("Window size %d in %s is negative\n", w, name.c_str());
    // The first used column of the last row inside the first window must fit 32 bits.
    const int64_t first_window_rows = std::min(w, n);
    // With w = 3 and n = 10, the last row of the first window is row 2. Its first used column is
    // at 2 * 3 + (3 - 2) = 7, which the formula gives as (3 - 1) * 3 + 1. When n < w, the last row
    // is n - 1 and the index is n * (w - 1) + 1.
    if ((static_cast<int64_t>(w) - 1) * first_window_rows + 1 > INT32_MAX)
        fail("Window size %d in %s is too large for %d markers\n", w, name.c_str(), n);
    return w;
}

void read_doubles_or_fail(FILE* stream, double* destination, int64_t count, const std::string& name)
{
    const std::size_t wanted = static_cast<std::size_t>(count);
    // A count of 0 reads nothing and always succeeds. A short read is reported as a read error or
    // as a file that is too short. Values past count are not checked.
    if (wanted == 0 || std::fread(destination, sizeof(double), wanted, stream) == wanted) return;
    if (std::ferror(stream)) fail("Cannot read file %s\n", name.c_str());
    fail("File %s holds fewer values than the prep file set calls for\n", name.c_str());
}

void read_binary_array(const std::string& name, double* destination, int64_t count)
{
    FILE* stream = readfile(name.c_str());
    read_doubles_or_fail(stream, destination, count, name);
    closefile(stream);
}

void read_section_counts(const std::string& name, PrepModel& model)
{
    FILE* stream = readfile(name.c_str());
    // Each marker has two tables, so the file must hold 2n integers, separated by white space.
    const int64_t tables = 2 * static_cast<int64_t>(model.n);
    for (int64_t i = 0; i < tables; ++i) {
        switch (read_integer_word(stream, name, &model.section_counts[i])) {
        case IntegerWord::ok:
            break;
        case IntegerWord::end_of_file:
            fail("Section count file %s holds %lld section counts, %lld expected\n", name.c_str(),
                 static_cast<long long>(i), static_cast<long long>(tables));
        case IntegerWord::not_an_integer:
        case IntegerWord::out_of_range:
            fail("Section count file %s: section count %lld is not an integer\n", name.c_str(),
                 static_cast<long long>(i + 1));
        }
        // Negative counts are refused here, so the prefix sums in read_scale_tables never
        // decrease.
        if (model.section_counts[i] < 0)
            fail("Section count file %s: section count %lld is negative\n", name.c_str(), static_cast<long long>(i + 1));
    }
    closefile(stream);
}

void read_scale_tables(const std::string& name, PrepModel& model)
{
    const int64_t tables = 2 * static_cast<int64_t>(model.n);
    model.table_starts = HeapArray<int64_t>(tables + 1, "the scale table index");
    model.table_starts[0] = 0;
    // table_starts holds the prefix sums of the section counts. For counts {2, 0, 3} it becomes
    // {0, 2, 2, 5}, and an empty table shares its start with the next table.
    for (int64_t i = 0; i < tables; ++i) model.table_starts[i + 1] = model.table_starts[i] + model.section_counts[i];
    model.breakpoints = HeapArray<double>(model.table_starts[tables], "the breakpoint arrays");
    model.factors = HeapArray<double>(model.table_starts[tables], "the factor arrays");

    FILE* stream = readfile(name.c_str());
    for (int64_t i = 0; i < tables; ++i) {
        const int64_t start = model.table_starts[i];
        // The scale file stores each table as its m breakpoints followed by its m factors, for
        // tables 0 to 2n - 1 in order.
        read_doubles_or_fail(stream, model.breakpoints.data() + start, model.section_counts[i], name);
        read_doubles_or_fail(stream, model.factors.data() + start, model.section_counts[i], name);
    }
    closefile(stream);
}

// A NaN that enters a statistic would make every later statistic of the chromosome NaN and
// drop them all from the maximum; columns that no statistic reads may hold anything.
void refuse_nan_coefficients(const PrepModel& model, const std::string& name)
{
    const int64_t w = model.w;
    for (int64_t j = 0; j < model.n; ++j) {
        const double* row = model.coefficients.data() + j * w;
        // Row j < w reads only its last j columns, from w - j onward, as in sample_max_stat. Row 0
        // reads none, and rows j >= w read all w columns. With w = 3, row 1 checks only column 3,
        // counting from 1.
        for (int64_t k = std::max<int64_t>(w - j, 0); k < w; ++k)
            if (std::isnan(row[k]))
                fail("Coefficient file %s: the coefficient of marker %lld in column %lld is NaN\n", name.c_str(),
                     static_cast<long long>(j + 1), static_cast<long long>(k + 1));
    }
}

void refuse_nan_deviations(const PrepModel& model, const std::string& name)
{
    for (int64_t j = 0; j < model.n; ++j)
        if (std::isnan(model.deviations[j]))
            fail("Deviation file %s: the deviation of marker %lld is NaN\n", name.c_str(),
                 static_cast<long long>(j + 1));
}

// Factor between breakpoints k - 1 and k at y, each step rounded by itself.
double interpolated_factor(const double* b, const double* f, int32_t k, double y)
{
    // Needs k >= 1. The batched kernel has to follow this exact order of operations to match the
    // reference bit for bit.
    const double delta_f = f[k] - f[k - 1];
    const double delta_b = b[k] - b[k - 1];
    const double slope = delta_f / delta_b;
    const double offset = y - b[k - 1];
    const double rise = slope * offset;
    return f[k - 1] + rise;
}

}  // namespace

int64_t count_line_pieces(FILE* stream, int32_t fgets_size, const char* name)
{
    // fgets delivers at most fgets_size - 1 characters and stops after a line feed; every
    // delivery counts. The file streams through a fixed block and is never held whole.
    const int64_t piece_limit = fgets_size - 1;
    // The file is read in 64 KiB blocks. A line can span any number of blocks, because in_piece
    // carries across them.
    char block[1 << 16];
    int64_t pieces = 0;
    int64_t in_piece = 0;
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, stream)) > 0) {
        const char* p = block;
        const char* end = block + got;
        while (p < end) {
            const char* line_feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* segment_end = line_feed != nullptr ? line_feed + 1 : end;
            int64_t chars = segment_end - p;
            while (chars > 0) {
                // Fills the current piece up to the fgets limit and counts it as soon as it is
                // full. With fgets_size 5, "abcdefg\n" gives "abcd" and then "efg\n", which is 2
                // pieces.
                const int64_t taken = std::min(chars, piece_limit - in_piece);
                in_piece += taken;
                chars -= taken;
                if (in_piece == piece_limit) {
                    ++pieces;
                    in_piece = 0;
                }
            }
            // A line feed ends a partly filled piece. If the piece filled exactly at the line
            // feed, it has already been counted: "abc\n" with fgets_size 5 counts once.
            if (line_feed != nullptr && in_piece != 0) {
                ++pieces;
                in_piece = 0;
            }
            p = segment_end;
        }
    }
    if (std::ferror(stream)) fail("Cannot read file %s\n", name);
    // Trailing characters without a line feed form one last piece.
    return in_piece != 0 ? pieces + 1 : pieces;
}

PrepModel read_prep_files(const std::string& prep_name)
{
    PrepModel model;
    // The order matters. n is needed to check w, n and w size the arrays, and the section counts
    // must be read before the scale tables can be sized.
    model.n = read_marker_count(prep_file_name(prep_name, ".txt_polySNPs"));
    model.w = read_window_size(prep_file_name(prep_name, ".txt_wsize"), model.n);

    const int64_t n = model.n;
    // model.w * n is computed in int64, because n is int64 here.
    model.coefficients = HeapArray<double>(model.w * n, "the coefficient array");
    model.deviations = HeapArray<double>(n, "the deviation array");
    model.section_counts = HeapArray<int32_t>(2 * n, "the section count array");

    const std::string coefficient_name = prep_file_name(prep_name, ".bin_convec");
    read_binary_array(coefficient_name, model.coefficients.data(), model.w * n);
    refuse_nan_coefficients(model, coefficient_name);
    const std::string deviation_name = prep_file_name(prep_name, ".bin_constd");
    read_binary_array(deviation_name, model.deviations.data(), n);
    refuse_nan_deviations(model, deviation_name);
    read_section_counts(prep_file_name(prep_name, ".txt_nsec"), model);
    read_scale_tables(prep_file_name(prep_name, ".bin_scale"), model);
    return model;
}

double scaled_statistic(const PrepModel& model, int32_t j, double y)
{
    const bool non_positive = y <= 0.0;
    // Table 2j serves y <= 0 and table 2j + 1 serves y > 0. A NaN y fails y <= 0.0 and so uses the
    // positive table.
    const int64_t table = 2 * static_cast<int64_t>(j) + (non_positive ? 0 : 1);
    const int32_t m = model.section_counts[table];
    // A marker with no sections on this side keeps its statistic unscaled.
    if (m <= 0) return y;
    const double* b = model.breakpoints.data() + model.table_starts[table];
    const double* f = model.factors.data() + model.table_starts[table];
    if (non_positive) {
        // Non-positive breakpoints run downward from 0.0. A y at or above b[0] takes the first
        // factor.
        if (y >= b[0]) return y * f[0];
        // The first breakpoint beyond y chooses the interval, so with unordered breakpoints the
        // scan order decides. For b = {-1, -2}, f = {1.1, 1.3} and y = -1.5: k = 1, slope 0.2 / -1
        // = -0.2, offset -0.5, factor 1.2, result -1.8.
        for (int32_t k = 1; k < m; ++k)
            if (b[k] < y) return y * interpolated_factor(b, f, k, y);
    } else {
        if (b[0] >= y) return y * f[0];
        for (int32_t k = 1; k < m; ++k)
            if (b[k] > y) return y * interpolated_factor(b, f, k, y);
    }
    // Beyond every breakpoint the last factor applies. For the example above, y = -3 gives -3.9.
    return y * f[m - 1];
}

double sample_max_stat(const PrepModel& model, RandomStream& stream, SamplingWork& work)
{
    const int32_t n = model.n;
    const int32_t w = model.w;
    double* statistics = work.statistics.data();
    stream.fill_gaussian(work.draws.data(), n);
    // noise[j] is draw j times deviation j, the part of statistic j that does not come from
    // earlier markers.
    kmath::elementwise_product(n, work.draws.data(), model.deviations.data(), work.noise.data());
    double running_max = 0.0;
    // running_max starts at 0.0, so n = 0 gives 0. Because a > running_max is false for NaN, NaN
    // statistics never enter the maximum.
    for (int32_t j = 0; j < n; ++j) {
        const int64_t row = static_cast<int64_t>(w) * j;
        // While j < w only j earlier statistics exist, so they pair with the last j coefficients
        // of row j. In every case, column w - 1 multiplies statistic j - 1.
        const double window_sum = j < w ? kmath::dot_product(j, model.coefficients.data() + row + (w - j), statistics)
                                        : kmath::dot_product(w, model.coefficients.data() + row, &statistics[j - w]);
        const double y = work.noise[j] + window_sum;
        // The unscaled y is stored, so later window sums use raw statistics. Entries left over
        // from the previous sampling are never read, since each one read has already been written
        // in this sampling.
        statistics[j] = y;
        const double a = std::fabs(scaled_statistic(model, j, y));
        if (a > running_max) running_max = a;
    }
    return running_max;
}

void sample_block_reference(const PrepModel& model, RandomStream& stream, SamplingWork& work, int32_t count,
                            double* out)
{
    // Each sampling continues the random stream where the previous one stopped. One call with
    // count = a + b gives the same values as a call with a followed by a call with b.
    for (int32_t i = 0; i < count; ++i) out[i] = sample_max_stat(model, stream, work);
}

#ifndef KELBO_LIBRARY_BUILD
namespace {

const char usage_text[] =
    "usage:\n"
    "   ./kelbo_2run [prep file] [max stat file] [#sampling] [seed]\n"
    "   note: [prep file] has to be the same name you specified when running kelbo_1prep.\n";

// The last block holds total minus the samplings already written in full blocks. That is under
// 2000, so 3000 slots are always enough.
constexpr int32_t block_capacity = 3000;
constexpr int32_t samplings_per_block = 1000;

// The integer argument in full, or the end of the run with a message naming it as what.
int64_t integer_argument(const char* text, const char* what, const char* example, int64_t low, int64_t high)
{
    int64_t value = 0;
    switch (whole_integer_in_range(text, low, high, &value)) {
    case IntegerArgument::ok:
        break;
    case IntegerArgument::not_a_whole_number:
        fail("%s \"%s\" is not a whole number such as %s\n", what, text, example);
    case IntegerArgument::out_of_range:
        fail("%s %s is out of range: it must lie from %lld to %lld\n", what, text, static_cast<long long>(low),
             static_cast<long long>(high));
    }
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    ensure_standard_descriptors();
    if (argc != 5) print_usage(usage_text);
    const std::string prep_name = argv[1];
    const char* max_stat_path = argv[2];
    const auto total = static_cast<int32_t>(integer_argument(argv[3], "Number of samplings", "1000000", 0, INT32_MAX));
    // Negative seeds are accepted and wrap modulo 2^32, so -1 becomes 4294967295.
    const auto seed = static_cast<uint32_t>(integer_argument(argv[4], "Seed", "12345", INT32_MIN, UINT32_MAX));

    // The prep files are read before the output file is created. A prep file set that fails to
    // load ends the run without creating a max stat file.
    const PrepModel model = read_prep_files(prep_name);
    RandomStream stream(seed);
    BatchedSampler sampler(model);
    HeapArray<double> block(block_capacity, "the block buffer");

    FILE* out = writefile(max_stat_path);
    // For total = 2500 there are 2 blocks, of 1000 and 1500. A total of 0 still gives one block,
    // of size 0.
    const int32_t block_count = std::max(total / samplings_per_block, 1);
    for (int32_t b = 0; b < block_count; ++b) {
        // Reports the samplings finished so far, which are the full blocks before b.
        if (b >= 1) std::fprintf(stderr, "Sampling %d\n", samplings_per_block * b);
        const int32_t size =
            b < block_count - 1 ? samplings_per_block : total - samplings_per_block * (block_count - 1);
        sampler.sample_block(stream, size, block.data());
        // Each finished block goes to the file at once: a run stopped later keeps it.
        write_or_fail(out, block.data(), sizeof(double), static_cast<std::size_t>(size), max_stat_path);
        flush_or_fail(out, max_stat_path);
    }
    close_written_or_fail(out, max_stat_path);
    std::printf(">>> Sampling result file %s has been successfully created.\n", max_stat_path);
    finish_standard_output();
    return 0;
}
#endif
