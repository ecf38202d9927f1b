// kelbo_4correct: turns pointwise p-values into corrected p-values and significance
// thresholds into per-marker thresholds, against the sorted sample of kelbo_3sort.
// Built twice: as the program, and with KELBO_LIBRARY_BUILD defined as a library without main
// whose pieces the tests call directly.
#include "correct/kelbo_4correct.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/double_file.h"
#include "common/files.h"
#include "common/ieee_double.h"
#include "common/numbers.h"
#include "mathkit/normal_dist.h"

namespace {

constexpr double smallest_valid_result = 1e-100;
constexpr int map_fgets_size = 20000000;

double binomial_stdev(double result, int32_t N)
{
    const double complement = 1.0 - result;
    const double product = result * complement;
    return std::sqrt(product / static_cast<double>(N));
}

// Index where the narrowing search over the ascending sample ends for q.
int32_t narrowing_search(const double* sample, int32_t N, double q)
{
    int32_t lo = 0;
    int32_t hi = N - 1;
    int32_t mid;
    do {
        mid = lo + (hi - lo) / 2;
        const double v = sample[mid];
        if (v > q)
            hi = mid;
        else if (q > v)
            lo = mid;
        else
            break;  // v equals q, or the two are unordered (equal infinities, NaN): the walk settles it
    } while (hi - lo > 2);
    return mid;
}

// Number of sample values below q, walking from index i.
int32_t count_below(const double* sample, int32_t N, int32_t i, double q)
{
    if (sample[i] >= q) {
        while (i >= 0 && sample[i] >= q) --i;
        return i + 1;
    }
    while (i < N && sample[i] < q) ++i;
    return i;
}

// ---- text inputs -----------------------------------------------------------------------

// The whole file, read through once (so a pipe serves as well as a regular file).
std::string read_whole_file(const char* path)
{
    constexpr std::size_t chunk = std::size_t{1} << 20;
    FILE* stream = readfile(path);
    std::string text;
    struct stat status;  // a regular file's size spares the string its regrowth
    if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode))
        text.reserve(static_cast<std::size_t>(status.st_size) + chunk);
    std::size_t delivered;
    do {
        const std::size_t old_size = text.size();
        text.resize(old_size + chunk);
        delivered = std::fread(text.data() + old_size, 1, chunk, stream);
        text.resize(old_size + delivered);
    } while (delivered == chunk);
    if (std::ferror(stream)) fail("Cannot read file %s\n", path);
    closefile(stream);
    return text;
}

// Space, tab, line feed, vertical tab, form feed or carriage return: the white space of the
// C locale, which the number conversion also skips; it also separates the map file's columns.
bool is_white_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int64_t count_tokens(const std::string& text)
{
    int64_t count = 0;
    bool in_token = false;
    for (const char c : text) {
        const bool white = is_white_space(c);
        if (!white && !in_token) ++count;
        in_token = !white;
    }
    return count;
}

// Refuses a token of the values file that is not a number in full; long tokens are cut short
// in the message.
[[noreturn]] void refuse_token(const char* path, int64_t value_number, int64_t line_number, const char* token,
                               std::size_t length)
{
    constexpr std::size_t shown = 40;
    fail("Values file %s: value %lld (line %lld) is not a number: \"%.*s%s\"\n", path,
         static_cast<long long>(value_number), static_cast<long long>(line_number),
         static_cast<int>(length > shown ? shown : length), token, length > shown ? "..." : "");
}

// Converts the white-space separated tokens of text into values, in order. For its
// conversion each token is ended with a zero byte in place of the character after it, which
// is put back afterwards; a zero byte inside a token makes it no number.
void convert_tokens(const char* path, std::string& text, double* values)
{
    int64_t line_number = 1;
    int64_t k = 0;
    std::size_t i = 0;
    const std::size_t size = text.size();
    while (true) {
        for (; i < size && is_white_space(text[i]); ++i)
            if (text[i] == '\n') ++line_number;
        if (i == size) return;
        const std::size_t start = i;
        while (i < size && !is_white_space(text[i])) ++i;
        const std::size_t length = i - start;
        const char after = text[i];  // white space, or the string's own terminating zero
        text[i] = '\0';
        char* token = text.data() + start;
        const bool whole = std::strlen(token) == length && parse_number_in_full(token, &values[k]);
        if (!whole) refuse_token(path, k + 1, line_number, token, length);
        text[i] = after;
        ++k;
    }
}

HeapArray<double> read_input_values(const char* path, int64_t* n)
{
    std::string text = read_whole_file(path);
    *n = count_tokens(text);
    HeapArray<double> inputs(*n, "the input values");
    convert_tokens(path, text, inputs.data());
    return inputs;
}

bool is_blank_or_line_feed(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// A line piece qualifies when its first character other than space, tab and line feed
// exists and is not '#'.
bool is_qualifying_line(const char* piece)
{
    while (*piece != '\0' && is_blank_or_line_feed(*piece)) ++piece;
    return *piece != '\0' && *piece != '#';
}

// Finds the second column of a piece; false when the piece has fewer than two columns.
bool second_column(const char* piece, const char** start, std::size_t* length)
{
    const char* p = piece;
    for (int column = 0; column < 2; ++column) {
        while (*p != '\0' && is_white_space(*p)) ++p;
        if (*p == '\0') return false;
        *start = p;
        while (*p != '\0' && !is_white_space(*p)) ++p;
    }
    *length = static_cast<std::size_t>(p - *start);
    return true;
}

int64_t count_qualifying_lines(const char* path, char* line)
{
    FILE* stream = read_regular_file(path);
    int64_t m = 0;
    while (std::fgets(line, map_fgets_size, stream) != nullptr)
        if (is_qualifying_line(line)) ++m;
    if (std::ferror(stream)) fail("Cannot read file %s\n", path);
    closefile(stream);
    return m;
}

void store_ids(const char* path, char* line, int64_t n, char* slots)
{
    FILE* stream = read_regular_file(path);
    int64_t line_number = 0;  // of the line the current piece belongs to
    bool at_line_start = true;
    for (int64_t k = 0; k < n;) {
        if (std::fgets(line, map_fgets_size, stream) == nullptr)
            fail("Map file %s changed while being read: it ended before id %lld\n", path, static_cast<long long>(k + 1));
        if (at_line_start) ++line_number;
        const std::size_t piece_length = std::strlen(line);
        at_line_start = piece_length > 0 && line[piece_length - 1] == '\n';
        if (!is_qualifying_line(line)) continue;
        const char* id;
        std::size_t length;
        if (!second_column(line, &id, &length)) fail("map file has to have second column (rsid)\n");
        if (length >= id_slot_size)
            fail("Map file %s: the id on line %lld is longer than %d characters\n", path,
                 static_cast<long long>(line_number), id_slot_size - 1);
        std::memcpy(slots + k * id_slot_size, id, length);
        slots[k * id_slot_size + static_cast<int64_t>(length)] = '\0';
        ++k;
    }
    closefile(stream);
}

}  // namespace

void correct_pvalue(const double* sample, int32_t N, double* result, double* stdev, double p)
{
    const double x = p * 0.5;
    const double z = kmath::cdf_norm_inv(x);
    const double q = 0.0 - z;
    const int32_t mid = narrowing_search(sample, N, q);
    const int32_t below = count_below(sample, N, mid, q);
    const double n = static_cast<double>(N);
    *result = (n - static_cast<double>(below)) / n;
    *stdev = binomial_stdev(*result, N);
}

int32_t tail_count(double alpha, int32_t N)
{
    const double product = alpha * static_cast<double>(N);
    if (!(product >= 1.0 && product < static_cast<double>(N) + 1.0)) return -1;
    return static_cast<int32_t>(product);
}

void per_marker_threshold(const double* sample, int32_t N, double* result, double* stdev, double alpha)
{
    const int32_t k = tail_count(alpha, N);
    const double s = sample[N - k];
    const double y = kmath::cdf_norm(0.0 - s);
    *result = y + y;
    *stdev = binomial_stdev(*result, N);
}

void derive_corrected_value(corrected_value& value, bool pvalue_mode)
{
    const bool too_small = value.result < smallest_valid_result;
    const bool whole = value.result >= 1.0;
    value.valid = !too_small && !whole;
    value.stdev_percent = value.valid ? (value.stdev / value.result) * 100.0 : 0.0;
    value.effective_tests = pvalue_mode ? value.result / value.input : value.input / value.result;
    value.note = too_small ? note_need_more_sampling : whole ? note_empty : note_none;
}

int format_number(double value, bool scientific, int precision, char* text)
{
    // to_chars with a precision writes exactly the characters of the matching printf
    // conversion in the C locale, several times faster.
    const std::chars_format format = scientific ? std::chars_format::scientific : std::chars_format::fixed;
    const std::to_chars_result written = std::to_chars(text, text + number_text_size, value, format, precision);
    return static_cast<int>(written.ptr - text);
}

ValuesFile read_values_file(const char* path)
{
    ValuesFile values;
    // The file's text is released before the result arrays are allocated.
    values.inputs = read_input_values(path, &values.n);
    values.results = HeapArray<double>(values.n, "the result array");
    values.stdevs = HeapArray<double>(values.n, "the standard-error array");
    return values;
}

HeapArray<char> read_map_file(const char* path, int64_t n)
{
    HeapArray<char> slots(n * id_slot_size, "the id slots");
    HeapArray<char> line(map_fgets_size + 1, "the line buffer");
    if (count_qualifying_lines(path, line.data()) != n) fail("# of pointwise p-values != # of SNPs in map file\n");
    store_ids(path, line.data(), n, slots.data());
    return slots;
}

#ifndef KELBO_LIBRARY_BUILD
namespace {

const char usage_text[] =
    "usage:\n"
    "   P-value correction:\n"
    "      ./kelbo_4correct -p [sorted file] [pointwise-p file] [final output file] [mapfile(optional)]\n"
    "   Per-marker threshold:\n"
    "      ./kelbo_4correct -t [sorted file] [per-marker thres file] [final output file]\n"
    "   P-value correction (interactive):\n"
    "      ./kelbo_4correct -ip [sorted file] [pointwise-p]\n"
    "   Per-marker threshold (interactive):\n"
    "      ./kelbo_4correct -it [sorted file] [per-marker thres]\n";

enum Mode { mode_p = 0, mode_t = 1, mode_ip = 2, mode_it = 3 };

bool pvalue_in_domain(double p)
{
    return p >= 0.0 && p <= 2.0;
}

// Why a significance threshold alpha has no tail count within 1 to N, in the terms of the
// bound that tail_count applies: alpha * N at least 1 and below N + 1.
const char* tail_count_problem(double alpha, int32_t N)
{
    if (std::isnan(alpha)) return "it is not a number";
    if (!(alpha > 0.0)) return "it is not above 0";
    if (alpha * static_cast<double>(N) < 1.0) return "alpha * N is below 1: the sample has too few samplings for it";
    return "alpha * N is not below N + 1";
}

// Whether the mode takes this many arguments after the program's name: -p 4, or 5 with the
// map file; -t 4; -ip and -it 3.
bool argument_count_fits(Mode mode, int arguments)
{
    switch (mode) {
    case mode_p:
        return arguments == 4 || arguments == 5;
    case mode_t:
        return arguments == 4;
    default:
        return arguments == 3;
    }
}

Mode parse_mode(const char* word)
{
    static const char* const words[] = {"-p", "-t", "-ip", "-it"};
    for (int mode = mode_p; mode <= mode_it; ++mode)
        if (std::strcmp(word, words[mode]) == 0) return static_cast<Mode>(mode);
    print_usage(usage_text);
}

// Refuses a sample that is not ascending from 0 (-0.0 counts as 0, +inf may close it; a
// NaN is out of order wherever it stands), since the search relies on that order.
void check_sorted_sample(const double* sample, int32_t N, const char* path)
{
    for (int32_t i = 0; i < N; ++i) {
        const double floor = i == 0 ? 0.0 : sample[i - 1];
        if (!(sample[i] >= floor))
            fail("Sorted file %s: value %d (%.17g) is out of order: a sorted file holds values from 0 upward in "
                 "ascending order, as kelbo_3sort makes it\n",
                 path, i + 1, sample[i]);
    }
}

// Counts and loads the sorted file whole; an empty or unsorted one is refused.
HeapArray<double> load_sorted_sample(const char* path, int32_t* N)
{
    *N = count_double_file(path);
    if (*N == 0) fail("orgainzed file empty\n");
    HeapArray<double> sample(*N, "the sorted sample");
    read_double_values(path, *N, sample.data());
    check_sorted_sample(sample.data(), *N, path);
    return sample;
}

// ---- file modes ------------------------------------------------------------------------

// Refuses, before any output exists, an input value for which the mode has no result.
void check_input_values(Mode mode, const ValuesFile& values, int32_t N, const char* path)
{
    for (int64_t k = 0; k < values.n; ++k) {
        const double v = values.inputs[k];
        if (mode == mode_p && !pvalue_in_domain(v))
            fail("Pointwise-p file %s: value %lld (%.17g) is not a p-value from 0 to 2\n", path,
                 static_cast<long long>(k + 1), v);
        if (mode == mode_t && tail_count(v, N) < 0)
            fail("Per-marker thres file %s: value %lld (%.17g) gives no tail count from 1 to %d: %s\n", path,
                 static_cast<long long>(k + 1), v, N, tail_count_problem(v, N));
    }
}

// One row of the final output file, assembled in memory and handed to the stream in one write.
class RowText {
public:
    void append(const char* text) { append(text, std::strlen(text)); }
    void append(const char* text, std::size_t length)
    {
        std::memcpy(text_ + length_, text, length);
        length_ += length;
    }
    // The value as "%.<precision>le" (scientific) or "%.<precision>lf" would write it.
    void append_number(double value, bool scientific, int precision)
    {
        length_ += static_cast<std::size_t>(format_number(value, scientific, precision, text_ + length_));
    }
    void write_to(FILE* out) const { std::fwrite(text_, 1, length_, out); }

private:
    char text_[id_slot_size + 8 + 5 * number_text_size + 32];
    std::size_t length_ = 0;
};

void write_row(FILE* out, Mode mode, const corrected_value& value, int64_t k, const char* id_slots)
{
    RowText row;
    if (mode == mode_p) {
        if (id_slots != nullptr) {
            row.append(id_slots + k * id_slot_size);
        } else {
            char label[32];
            row.append(label, static_cast<std::size_t>(std::snprintf(label, sizeof label, "SNP%lld", static_cast<long long>(k + 1))));
        }
        row.append("\t");
    }
    row.append_number(value.input, true, 8);
    row.append("\t");
    row.append_number(value.result, true, 8);
    row.append("\t");
    row.append_number(value.stdev, true, 8);
    row.append("(");
    row.append_number(value.stdev_percent, false, 5);
    row.append("%)");
    if (value.valid) {
        row.append("\t");
        row.append_number(value.effective_tests, false, 0);
    } else {
        row.append("\t----");
    }
    if (value.note == note_need_more_sampling)
        row.append("\tNeed more sampling");
    else if (value.note == note_empty)
        row.append("\t");
    row.append("\n");
    row.write_to(out);
}

void run_file_mode(Mode mode, const double* sample, int32_t N, const char* values_path, const char* output_path,
                   const char* map_path)
{
    ValuesFile values = read_values_file(values_path);
    check_input_values(mode, values, N, values_path);
    HeapArray<char> id_slots;
    if (map_path != nullptr) id_slots = read_map_file(map_path, values.n);

    FILE* out = writefile_atomic(output_path);
    std::fprintf(out, "#Result based on %d sampling\n", N);
    for (int64_t k = 0; k < values.n; ++k) {
        if (mode == mode_p)
            correct_pvalue(sample, N, &values.results[k], &values.stdevs[k], values.inputs[k]);
        else
            per_marker_threshold(sample, N, &values.results[k], &values.stdevs[k], values.inputs[k]);
    }
    if (mode == mode_p)
        std::fprintf(out, "#SNP_id\tPointwise-P\tCorrected-P\tApprox.STDEV(%% of P)\tEffective#ofTests\tNote\n");
    else
        std::fprintf(out, "#Signif-threshold\tPer-marker-thres\tApprox.STDEV(%% of P)\tEffective#ofTests\tNote\n");
    for (int64_t k = 0; k < values.n; ++k) {
        corrected_value value;
        value.input = values.inputs[k];
        value.result = values.results[k];
        value.stdev = values.stdevs[k];
        derive_corrected_value(value, mode == mode_p);
        write_row(out, mode, value, k, map_path != nullptr ? id_slots.data() : nullptr);
    }
    commit_or_fail(out, output_path);
}

// ---- interactive modes -----------------------------------------------------------------

// The pointwise p-value (-ip) or significance threshold (-it) of the command line; it must be
// a number in full.
double interactive_value(Mode mode, const char* argument)
{
    double value;
    if (parse_number_in_full(argument, &value)) return value;
    if (mode == mode_ip) fail("Pointwise p-value \"%s\" is not a number: expected a number such as 1e-5\n", argument);
    fail("Significance threshold \"%s\" is not a number: expected a number such as 0.05\n", argument);
}

void run_interactive_mode(Mode mode, const double* sample, int32_t N, double input, const char* argument)
{
    corrected_value value;
    value.input = input;
    if (mode == mode_ip && !pvalue_in_domain(value.input))
        fail("Pointwise p-value %s is not a p-value from 0 to 2\n", argument);
    if (mode == mode_it && tail_count(value.input, N) < 0)
        fail("Significance threshold %s gives no tail count from 1 to %d: %s\n", argument, N,
             tail_count_problem(value.input, N));

    std::printf("#Result based on %d sampling\n", N);
    if (mode == mode_ip) {
        correct_pvalue(sample, N, &value.result, &value.stdev, value.input);
        std::printf("Pointwise P: %.8le\n", value.input);
        std::printf("Corrected P: %.8le\n", value.result);
    } else {
        per_marker_threshold(sample, N, &value.result, &value.stdev, value.input);
        std::printf("Signif threshold: %.8le\n", value.input);
        std::printf("Per-marker thres: %.8le\n", value.result);
    }
    derive_corrected_value(value, mode == mode_ip);
    std::printf("STDEV(%% of P): %.8le", value.stdev);
    std::printf("(%.5lf%%)\n", value.stdev_percent);
    if (value.valid) {
        std::printf("# of Effective tests: %.0lf\n", value.effective_tests);
    } else {
        std::fputs("# of Effective tests: ----\n", stdout);
        std::fputs(value.note == note_need_more_sampling ? "Note: Need more sampling\n" : "\n", stdout);
    }
    finish_standard_output();
}

}  // namespace

int main(int argc, char** argv)
{
    ensure_standard_descriptors();
    // The mode word first, then the sorted file, which every mode loads before its number of
    // arguments is judged, then the interactive value.
    const int arguments = argc - 1;
    if (arguments < 2) print_usage(usage_text);
    const Mode mode = parse_mode(argv[1]);
    int32_t N = 0;
    const HeapArray<double> sample = load_sorted_sample(argv[2], &N);
    if (!argument_count_fits(mode, arguments)) print_usage(usage_text);
    if (mode == mode_ip || mode == mode_it) {
        run_interactive_mode(mode, sample.data(), N, interactive_value(mode, argv[3]), argv[3]);
    } else {
        const char* map_path = arguments == 5 ? argv[5] : nullptr;
        run_file_mode(mode, sample.data(), N, argv[3], argv[4], map_path);
    }
    return 0;
}
#endif
