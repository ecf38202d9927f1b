// kelbo_4correct as a program: command-line refusals in their order, the interactive report,
// the final output file of -p and -t, the refusals of the values and map files, and of a
// sorted file that is not sorted.
//
// Expected numbers come from closed forms evaluated with mpmath: a corrected p-value is
// count / N with standard error sqrt(r (1 - r) / N), a per-marker threshold is
// erfc(s / sqrt(2)) for the k-th largest sampled maximum s.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

// The exact text printed on standard error for every refusal about the arguments themselves. The
// cases compare the whole stream with it, so changing even one space of the usage text fails them.
const std::string usage_text =
    "usage:\n"
    "   P-value correction:\n"
    "      ./kelbo_4correct -p [sorted file] [pointwise-p file] [final output file] [mapfile(optional)]\n"
    "   Per-marker threshold:\n"
    "      ./kelbo_4correct -t [sorted file] [per-marker thres file] [final output file]\n"
    "   P-value correction (interactive):\n"
    "      ./kelbo_4correct -ip [sorted file] [pointwise-p]\n"
    "   Per-marker threshold (interactive):\n"
    "      ./kelbo_4correct -it [sorted file] [per-marker thres]\n";
// Expected when the sorted file holds no whole 8-byte value. Both the empty file and the
// seven-byte file below lead to it.
const std::string empty_message = "orgainzed file empty\n";
// Expected when the count of qualifying map-file lines differs from the count of values. The map
// cases below show that this count is judged before any line's second column.
const std::string count_message = "# of pointwise p-values != # of SNPs in map file\n";
// Expected when a qualifying map-file line has only one column, including a line that holds
// nothing but a carriage return.
const std::string column_message = "map file has to have second column (rsid)\n";

// Column line of the -p final output file. It follows the "#Result based on N sampling" line and
// precedes one row per value, so a file with no values holds these two lines only.
const std::string p_header = "#SNP_id\tPointwise-P\tCorrected-P\tApprox.STDEV(% of P)\tEffective#ofTests\tNote\n";
// Column line of the -t final output file, used in the same place as p_header.
const std::string t_header = "#Signif-threshold\tPer-marker-thres\tApprox.STDEV(% of P)\tEffective#ofTests\tNote\n";

// Puts the program's path in front as argv[0], so each case lists only its arguments. The result
// carries the exit status and the text of the two output streams.
CommandResult run_correct(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {KELBO_4CORRECT};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv);
}

bool contains(const std::string& text, const std::string& part)
{
    // True when part occurs anywhere in text. Used where a message is judged by its pieces rather
    // than compared in full.
    return text.find(part) != std::string::npos;
}

// 10000 samplings laid out so that, in order of the critical statistics q = -Phi^-1(p / 2):
// every value is above q(0.9) = 0.126; sample[9500] is 4.0; 123 values lie at or above
// q(1e-5) = 4.417; sample[9877] is 5.0; one value, 6.5, lies above q(1e-9) = 6.109; none
// reaches q(1e-12) = 7.131.
std::vector<double> example_sample()
{
    // Traced: the first loop ends at 0.2 + 9499 * 3.7 / 9500 = 3.8996, so index 9500 is 4.0. The
    // second loop runs to 4.376, below 4.417. The third runs from index 9877 (5.0) to 5.605, below
    // 6.109. So the 122 values from 5.0 and the single 6.5 make the 123 at or above 4.417.
    std::vector<double> sample;
    for (int i = 0; i < 9500; ++i) sample.push_back(0.2 + i * (3.7 / 9500));
    for (int j = 0; j < 377; ++j) sample.push_back(4.0 + j * 0.001);
    for (int j = 0; j < 122; ++j) sample.push_back(5.0 + j * 0.005);
    sample.push_back(6.5);
    return sample;
}

// Four values split by a space, line feeds, a blank line and a tab, so the reader must accept any
// white space as a separator. Their order 1e-5, 1e-12, 0.9, 1e-9 fixes the row order.
const std::string example_p_values = "1e-5\n1e-12 0.9\n\n\t1e-9\n";
// Rows traced from example_sample. 1e-5 gives 123 / 10000 = 0.0123, stdev sqrt(0.0123 * 0.9877 /
// 10000) = 1.1022e-3 (8.96% of 0.0123) and 0.0123 / 1e-5 = 1230 tests. 1e-12 counts none, so its 0
// needs more sampling. 0.9 counts all, so its 1 gets ---- and an empty note. 1e-9 counts only 6.5,
// giving 1e-4 and 100000 tests.
const std::string example_p_rows[] = {
    "\t1.00000000e-05\t1.23000000e-02\t1.10221187e-03(8.96107%)\t1230\n",
    "\t1.00000000e-12\t0.00000000e+00\t0.00000000e+00(0.00000%)\t----\tNeed more sampling\n",
    "\t9.00000000e-01\t1.00000000e+00\t0.00000000e+00(0.00000%)\t----\t\n",
    "\t1.00000000e-09\t1.00000000e-04\t9.99949999e-05(99.99500%)\t100000\n",
};

// Each row is prefixed with the id at the same position, so ids may hold at most four entries. The
// -p case without a map file expects the ids SNP1 to SNP4.
std::string example_p_report(const std::vector<std::string>& ids)
{
    std::string report = "#Result based on 10000 sampling\n" + p_header;
    for (std::size_t k = 0; k < ids.size(); ++k) report += ids[k] + example_p_rows[k];
    return report;
}

const std::string example_t_values = "0.05 0.0123\n";
// Traced: alpha 0.05 gives k = 0.05 * 10000 = 500, s = sample[9500] = 4.0 and erfc(4 / sqrt 2) =
// 6.334e-5, so 0.05 / 6.334e-5 = 789 tests. Alpha 0.0123 gives k = 123, s = sample[9877] = 5.0, a
// threshold of 5.733e-7 and 21455 tests. A stdev above 100% of the threshold is printed as it is.
const std::string example_t_report = "#Result based on 10000 sampling\n" + t_header +
                                     "5.00000000e-02\t6.33424837e-05\t7.95854707e-05(125.64312%)\t789\n"
                                     "1.23000000e-02\t5.73303144e-07\t7.57167627e-06(1320.71075%)\t21455\n";

// Fixture that writes three sorted files into a fresh temporary directory before each test.
class CorrectCliTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::vector<double> hundred;
        // The values 0.1, 0.2, ..., 10.0, in ascending order as a sorted file must be.
        for (int i = 1; i <= 100; ++i) hundred.push_back(i / 10.0);
        write_doubles(hundred_path, hundred);  // 800 bytes
        const double one = 25.0;
        // One double followed by four bytes that make no whole value. The interactive cases expect
        // a report based on 1 sampling, so the trailing bytes are ignored.
        write_text(one_path, std::string(reinterpret_cast<const char*>(&one), 8) + "tail");  // 12 bytes
        write_doubles(example_path, example_sample());
    }

    // Declared before the paths because members are initialized in declaration order and the paths
    // are built from dir.
    TempDir dir;
    const std::string hundred_path = dir.path("hundred.sorted");
    const std::string one_path = dir.path("one.sorted");
    const std::string example_path = dir.path("example.sorted");
};

}  // namespace

TEST_F(CorrectCliTest, CommandLineRefusalsInTheirOrder)
{
    // This path is never created, so each case that names it must stop at the read of that file.
    const std::string missing = dir.path("missing");
    // Neither file holds a whole 8-byte value, so both lead to empty_message.
    const std::string empty = dir.path("empty"), seven = dir.path("seven");
    write_text(empty, "");
    write_text(seven, "1234567");
    const std::string unsorted = dir.path("unsorted");
    write_doubles(unsorted, {2.0, 1.0});
    // Values are numbered from 1 and shown in parentheses: the second value, 1, is the first one
    // below its predecessor.
    const std::string unsorted_message = "Sorted file " + unsorted +
                                         ": value 2 (1) is out of order: a sorted file holds values from 0 upward "
                                         "in ascending order, as kelbo_3sort makes it\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Each case is built so that two checks could fail and only the earlier one may report. The
    // order is: the mode word, the loading of the sorted file, the argument count, then the
    // interactive number.
    const Case cases[] = {
        {{}, usage_text},
        {{"-p"}, usage_text},
        {{"-ip"}, usage_text},
        // An unknown mode word is refused before the sorted file is opened.
        {{"-P", missing, "a", "b"}, usage_text},
        {{"-IT", missing, "0.05"}, usage_text},
        {{"-i", missing, "0.05"}, usage_text},
        {{"-ipp", missing, "0.05"}, usage_text},
        {{"-tt", missing, "a", "b"}, usage_text},
        // The sorted file is loaded before the number of arguments of the mode is judged.
        {{"-ip", missing}, "Cannot read file " + missing + "\n"},
        {{"-it", empty}, empty_message},
        {{"-it", missing, "0.05", "extra"}, "Cannot read file " + missing + "\n"},
        {{"-p", seven, "values"}, empty_message},
        {{"-ip", unsorted}, unsorted_message},
        {{"-t", missing, "values", "out", "extra"}, "Cannot read file " + missing + "\n"},
        // Then the count: -p takes 4 or 5 arguments, -t 4, -ip and -it 3.
        {{"-ip", hundred_path}, usage_text},
        {{"-it", hundred_path, "0.05", "extra"}, usage_text},
        {{"-p", hundred_path, "values"}, usage_text},
        {{"-p", hundred_path, "values", "out", "map", "extra"}, usage_text},
        {{"-t", hundred_path, "values"}, usage_text},
        {{"-t", hundred_path, "values", "out", "extra"}, usage_text},
        // The interactive value comes last: it must be a number in full.
        {{"-ip", missing, "abc"}, "Cannot read file " + missing + "\n"},
        {{"-it", hundred_path, "abc", "extra"}, usage_text},
        {{"-ip", hundred_path, "abc"}, "Pointwise p-value \"abc\" is not a number: expected a number such as 1e-5\n"},
        {{"-it", hundred_path, ""}, "Significance threshold \"\" is not a number: expected a number such as 0.05\n"},
        {{"-ip", missing, "0.05"}, "Cannot read file " + missing + "\n"},
        {{"-it", empty, "0.05"}, empty_message},
        {{"-p", seven, "a", "b"}, empty_message},
        {{"-t", empty, "a", "b"}, empty_message},
    };
    for (const Case& c : cases) {
        const CommandResult run = run_correct(c.arguments);
        const std::string what = testing::PrintToString(c.arguments);
        // Every refusal exits with status 255 and prints nothing on standard output. The printed
        // argument list names the failing case.
        EXPECT_EQ(run.status, 255) << what;
        EXPECT_EQ(run.err, c.message) << what;
        EXPECT_EQ(run.out, "") << what;
    }
}

TEST_F(CorrectCliTest, InteractiveValuesWithoutAResultAreRefused)
{
    // A 49-value sorted file for the case where 1/49 times 49 comes to 0.9999999999999999 and so
    // yields no tail count.
    std::vector<double> fortynine;
    for (int i = 1; i <= 49; ++i) fortynine.push_back(i / 10.0);
    write_doubles(dir.path("49.sorted"), fortynine);
    struct Case {
        std::vector<std::string> arguments;
        std::string in_message;
    };
    // Only a piece of each message is checked: the value as typed or the reason. Traced: 0.005 *
    // 100 = 0.5 is below one sampling, and 1.5 * 100 = 150 is not below 101.
    const Case cases[] = {
        {{"-ip", hundred_path, "nan"}, "nan"},
        {{"-ip", hundred_path, "-0.1"}, "-0.1"},
        {{"-ip", hundred_path, "2.5"}, "2.5"},
        {{"-it", hundred_path, "0.005"}, "too few samplings"},
        {{"-it", dir.path("49.sorted"), "0.02040816326530612"}, "too few samplings"},  // 1/49: 49/49 < 1
        {{"-it", hundred_path, "1.5"}, "1.5 gives no tail count from 1 to 100: alpha * N is not below N + 1"},
        {{"-it", hundred_path, "-0.05"}, "not above 0"},
        {{"-it", hundred_path, "nan"}, "not a number"},
        // Numbers in part, or with anything after them.
        {{"-ip", hundred_path, "0,05"}, "\"0,05\" is not a number"},
        {{"-ip", hundred_path, "1e-5+1e-6"}, "\"1e-5+1e-6\" is not a number"},
        {{"-ip", hundred_path, " "}, "\" \" is not a number"},
        {{"-it", hundred_path, "0.05abc"}, "\"0.05abc\" is not a number"},
        {{"-it", hundred_path, "5%"}, "\"5%\" is not a number"},
    };
    for (const Case& c : cases) {
        const CommandResult run = run_correct(c.arguments);
        const std::string what = testing::PrintToString(c.arguments);
        EXPECT_EQ(run.status, 255) << what;
        EXPECT_TRUE(contains(run.err, c.in_message)) << what << ": " << run.err;
        EXPECT_EQ(run.out, "") << what;
    }
}

TEST_F(CorrectCliTest, InteractiveReports)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string report;
    };
    // Traced: q(0.05) = 1.96, so the 81 values 2.0 to 10.0 count. That gives 0.81, stdev sqrt(0.81
    // * 0.19 / 100) = 0.0392 (4.84% of 0.81) and 0.81 / 0.05 = 16 tests. For -it 0.8, k = 80 and
    // erfc(2.1 / sqrt 2) = 0.0357 give 0.8 / 0.0357 = 22 tests. For 1e-30, q lies above 10.0, so
    // no value counts.
    const Case cases[] = {
        // 81 of the values 0.1, 0.2, ..., 10.0 reach q(0.05) = 1.96.
        {{"-ip", hundred_path, "0.05"},
         "#Result based on 100 sampling\nPointwise P: 5.00000000e-02\nCorrected P: 8.10000000e-01\n"
         "STDEV(% of P): 3.92300905e-02(4.84322%)\n# of Effective tests: 16\n"},
        // k = 80, s = sample[20] = 2.1.
        {{"-it", hundred_path, "0.8"},
         "#Result based on 100 sampling\nSignif threshold: 8.00000000e-01\nPer-marker thres: 3.57288411e-02\n"
         "STDEV(% of P): 1.85613284e-02(51.95055%)\n# of Effective tests: 22\n"},
        {{"-ip", hundred_path, "1e-30"},
         "#Result based on 100 sampling\nPointwise P: 1.00000000e-30\nCorrected P: 0.00000000e+00\n"
         "STDEV(% of P): 0.00000000e+00(0.00000%)\n# of Effective tests: ----\nNote: Need more sampling\n"},
        // White space around the number, and a hexadecimal form of 0.8.
        {{"-ip", hundred_path, " 5e-2\n"},
         "#Result based on 100 sampling\nPointwise P: 5.00000000e-02\nCorrected P: 8.10000000e-01\n"
         "STDEV(% of P): 3.92300905e-02(4.84322%)\n# of Effective tests: 16\n"},
        {{"-it", hundred_path, "0x1.999999999999ap-1"},
         "#Result based on 100 sampling\nSignif threshold: 8.00000000e-01\nPer-marker thres: 3.57288411e-02\n"
         "STDEV(% of P): 1.85613284e-02(51.95055%)\n# of Effective tests: 22\n"},
        // p = 0: q = +inf.
        {{"-ip", hundred_path, "0"},
         "#Result based on 100 sampling\nPointwise P: 0.00000000e+00\nCorrected P: 0.00000000e+00\n"
         "STDEV(% of P): 0.00000000e+00(0.00000%)\n# of Effective tests: ----\nNote: Need more sampling\n"},
        // The 12-byte file holds the one value 25.0.
        {{"-ip", one_path, "0.05"},
         "#Result based on 1 sampling\nPointwise P: 5.00000000e-02\nCorrected P: 1.00000000e+00\n"
         "STDEV(% of P): 0.00000000e+00(0.00000%)\n# of Effective tests: ----\n\n"},
        {{"-it", one_path, "1"},
         "#Result based on 1 sampling\nSignif threshold: 1.00000000e+00\nPer-marker thres: 6.11339341e-138\n"
         "STDEV(% of P): 2.47252774e-69(0.00000%)\n# of Effective tests: ----\nNote: Need more sampling\n"},
    };
    // For the one-value file, 25.0 counts at p = 0.05, so the result 1 gets ---- and an empty line
    // in place of the Note. -it 1 takes k = 1, and erfc(25 / sqrt 2) = 6.1e-138 is too small to be
    // valid, so ---- and 0% appear beside Need more sampling. Each run must exit 0 with nothing on
    // standard error.
    for (const Case& c : cases) {
        const CommandResult run = run_correct(c.arguments);
        const std::string what = testing::PrintToString(c.arguments);
        EXPECT_EQ(run.status, 0) << what << ": " << run.err;
        EXPECT_EQ(run.out, c.report) << what;
        EXPECT_EQ(run.err, "") << what;
    }
}

TEST_F(CorrectCliTest, ReportThatCannotBeWrittenIsAFailure)
{
    // On Linux, writing to /dev/full fails, so the report cannot reach standard output and the
    // program must say so and exit 255. KELBO_4CORRECT is a string literal, joined with the quote
    // literals at compile time.
    const CommandResult run = run_shell("'" KELBO_4CORRECT "' -ip '" + hundred_path + "' 0.05 > /dev/full");
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Cannot write to standard output\n");
}

TEST_F(CorrectCliTest, FinalOutputFileRows)
{
    const std::string values = dir.path("values"), map = dir.path("map"), out = dir.path("out");
    const std::string missing = dir.path("missing");
    write_text(values, example_p_values);
    write_text(dir.path("thresholds"), example_t_values);
    // Header comment, blank and indented comment lines, tab and space columns, a CRLF line end,
    // a comment after the id, and a per-cent sign that must reach the file unchanged.
    write_text(map, "#CHR SNP BP\n1\trs11\t100\n\n   # chromosome 2\n2 rs%d% 7 A\r\n\t\n2\trs33 # note\n2 rs44\n");
    // SNP1 to SNP4 are the ids expected when no map file is given.
    const std::string snp_ids_report = example_p_report({"SNP1", "SNP2", "SNP3", "SNP4"});
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string report;
    };
    // The map file above has exactly four qualifying lines, rs11, rs%d%, rs33 and rs44, matching
    // the four values, so the -p case with it succeeds.
    const Case cases[] = {
        {"-p", {"-p", example_path, values, out}, snp_ids_report},
        {"-p with a map file",
         {"-p", example_path, values, out, map},
         example_p_report({"rs11", "rs%d%", "rs33", "rs44"})},
        {"-t", {"-t", example_path, dir.path("thresholds"), out}, example_t_report},
    };
    for (const Case& c : cases) {
        // The output file is filled with other content before each case, so an equal read proves
        // the program replaced it rather than appending to it or leaving it alone.
        write_text(out, "old report\n");
        const CommandResult run = run_correct(c.arguments);
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
        // In the file modes the whole report goes to the file, and neither stream receives any
        // text.
        EXPECT_EQ(run.out + run.err, "") << c.what;
        EXPECT_EQ(read_text(out), c.report) << c.what;
    }
}

TEST_F(CorrectCliTest, NoValuesGiveTheHeaderOnly)
{
    const std::string values = dir.path("values"), map = dir.path("map"), out = dir.path("out");
    // White space alone gives zero values, and a map holding only a comment and a blank line gives
    // zero qualifying lines, so the counts agree at zero.
    write_text(values, " \n\t\n");
    write_text(map, "# chr rsid\n\n");
    const std::string first_line = "#Result based on 100 sampling\n";
    const CommandResult p = run_correct({"-p", hundred_path, values, out, map});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(read_text(out), first_line + p_header);
    // The -t run reuses the same values file and overwrites the -p output.
    const CommandResult t = run_correct({"-t", hundred_path, values, out});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(read_text(out), first_line + t_header);
}

TEST_F(CorrectCliTest, OutputMayReplaceTheValuesFile)
{
    const std::string values = dir.path("values");
    write_text(values, example_p_values);
    // The values path is also the output path. The full expected report shows that every value was
    // read before the file was truncated for writing.
    const CommandResult run = run_correct({"-p", example_path, values, values});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_text(values), example_p_report({"SNP1", "SNP2", "SNP3", "SNP4"}));
}

TEST_F(CorrectCliTest, FileModeRefusalsLeaveTheOutputUntouched)
{
    const std::string values = dir.path("values"), bad = dir.path("bad"), map = dir.path("map");
    const std::string out = dir.path("out"), missing = dir.path("missing");
    write_text(values, "0.5 0.01\n");
    write_text(map, "1 rs1\n1 rs2\n");
    const std::string long_id_map = dir.path("long"), one_column_map = dir.path("one_column");
    write_text(long_id_map, "1 rs1\n1 " + std::string(100, 'x') + "\n");
    write_text(one_column_map, "1 rs1\nrs2\n");
    const std::string short_map = dir.path("short"), crlf_map = dir.path("crlf");
    write_text(short_map, "1 rs1\nrs2\n# 1 rs3\n");  // one qualifying line short of 3 values and one column
    write_text(crlf_map, "1 rs1\r\n\r\n");           // the lone carriage return has no second column
    // Writes the text to a file of the given name and returns its path, so each case builds its
    // own values file inline.
    const auto values_file = [this](const std::string& name, const std::string& text) {
        write_text(dir.path(name), text);
        return dir.path(name);
    };
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> in_message;  // the message holds each of these, or equals the one
        // When true, the entire message must equal in_message[0]; otherwise each entry must appear
        // somewhere in it.
        bool whole = false;
    };
    // Several cases hold two faults or name an unreadable map file, so only the earlier check may
    // report. Values are judged before the map, and the map count before its columns. Traced:
    // 0.001 * 100 = 0.1 gives no tail count. 2.0000001 prints as the stored double
    // 2.0000000999999998. The zero byte stays inside the token after 0.5, so value 2 is refused. A
    // 51-character token is shown as its first 40 characters and "...".
    const Case cases[] = {
        {"missing values file", {"-p", hundred_path, missing, out}, {"Cannot read file " + missing + "\n"}, true},
        {"missing map file", {"-p", hundred_path, values, out, missing}, {"Cannot read file " + missing + "\n"}, true},
        {"a token that is no number",
         {"-t", hundred_path, values_file("token", "0.05 0.1\n0.2 x\n"), out},
         {"Values file " + dir.path("token") + ": value 4 (line 2) is not a number: \"x\"\n"},
         true},
        {"two numbers without white space between them",
         {"-p", hundred_path, values_file("joined", "1e-5+1e-6 0.5\n"), out},
         {"value 1 (line 1) is not a number: \"1e-5+1e-6\""}},
        {"a number with text after it",
         {"-p", hundred_path, values_file("suffix", "0.1\n\n 0.05abc 0.2\n"), out},
         {"value 2 (line 3) is not a number: \"0.05abc\""}},
        {"a zero byte after a number",
         {"-p", hundred_path, values_file("zero_byte", std::string("0.1 0.5\0 0.2", 11)), out},
         {"value 2 (line 1) is not a number"}},
        {"a long token is cut short",
         {"-p", hundred_path, values_file("long_token", std::string(50, '7') + "x"), out},
         {"\"" + std::string(40, '7') + "...\"\n"}},
        {"the values file is judged before the map file",
         {"-p", hundred_path, values_file("bad_first", "x"), out, missing},
         {dir.path("bad_first"), "1"}},
        {"an out-of-range p-value is judged before the map file",
         {"-p", hundred_path, values_file("out_of_range_first", "3"), out, missing},
         {dir.path("out_of_range_first"), "1"}},
        {"p-value NaN", {"-p", hundred_path, values_file("nan", "0.5 nan"), out}, {dir.path("nan"), "2"}},
        {"p-value below 0", {"-p", hundred_path, values_file("negative", "-0.1"), out}, {dir.path("negative"), "1"}},
        {"p-value above 2", {"-p", hundred_path, values_file("above", "0.1 0.2 2.5"), out}, {dir.path("above"), "3"}},
        {"p-value just above 2, printed unrounded",
         {"-p", hundred_path, values_file("just_above", "2.0000001"), out},
         {"Pointwise-p file " + dir.path("just_above") + ": value 1 (2.0000000999999998) is not a p-value from 0 to 2\n"},
         true},
        {"threshold too small for 100 samplings",
         {"-t", hundred_path, values_file("small", "0.05 0.001"), out},
         {dir.path("small"), "2", "too few samplings"}},
        {"threshold above 1", {"-t", hundred_path, values_file("large", "1.5"), out}, {dir.path("large"), "1"}},
        // 1.01 * 100 = 101 is not below 101.
        {"threshold whose tail count passes N",
         {"-t", hundred_path, values_file("just_large", "0.5 1.01"), out},
         {"Per-marker thres file " + dir.path("just_large") +
          ": value 2 (1.01) gives no tail count from 1 to 100: alpha * N is not below N + 1\n"},
         true},
        {"map count", {"-p", hundred_path, values_file("three", "0.1 0.2 0.3"), out, map}, {count_message}, true},
        {"count before second column",
         {"-p", hundred_path, values_file("three_again", "0.1 0.2 0.3"), out, short_map},
         {count_message},
         true},
        {"second column", {"-p", hundred_path, values, out, one_column_map}, {column_message}, true},
        {"CRLF blank line", {"-p", hundred_path, values, out, crlf_map}, {column_message}, true},
        {"id of 100 characters", {"-p", hundred_path, values, out, long_id_map}, {long_id_map, "2"}},
        {"output directory missing",
         {"-p", hundred_path, values, dir.path("none/out")},
         {"Cannot write to file " + dir.path("none/out") + "\n"},
         true},
    };
    // Every refusal must leave the old content of the output file as it was, so each check comes
    // before the output is written.
    for (const Case& c : cases) {
        write_text(out, "old report\n");
        const CommandResult run = run_correct(c.arguments);
        EXPECT_EQ(run.status, 255) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        if (c.whole) {
            EXPECT_EQ(run.err, c.in_message[0]) << c.what;
        } else {
            for (const std::string& part : c.in_message)
                EXPECT_TRUE(contains(run.err, part)) << c.what << ": " << run.err;
        }
        EXPECT_EQ(read_text(out), "old report\n") << c.what;
    }
}

TEST_F(CorrectCliTest, InputsReadTwiceMustBeRegularFiles)
{
    // Through a pipe, /dev/stdin could deliver its bytes to one pass only. The values file is
    // read once, so a pipe serves for it.
    const std::string values = dir.path("values"), map = dir.path("map"), out = dir.path("out");
    write_text(values, "0.5 0.01\n");
    write_text(map, "1 rs1\n1 rs2\n");
    // Each path is single-quoted for the shell; the program path is a string literal joined with
    // the quotes.
    const std::string program = "'" KELBO_4CORRECT "' ";
    const std::string refusal = "File /dev/stdin must be a regular file, because it is read twice\n";
    // The map file in -p, and the sorted file in -ip and in -t, are read through a pipe, and each
    // must be refused with the same message.
    const std::string commands[] = {
        "cat '" + map + "' | " + program + "-p '" + hundred_path + "' '" + values + "' '" + out + "' /dev/stdin",
        "cat '" + hundred_path + "' | " + program + "-ip /dev/stdin 0.05",
        "cat '" + hundred_path + "' | " + program + "-t /dev/stdin '" + values + "' '" + out + "'",
    };
    for (const std::string& command : commands) {
        write_text(out, "old report\n");
        const CommandResult run = run_shell(command);
        EXPECT_EQ(run.status, 255) << command;
        EXPECT_EQ(run.err, refusal) << command;
        EXPECT_EQ(run.out, "") << command;
        // The refusal leaves the output file as it was.
        EXPECT_EQ(read_text(out), "old report\n") << command;
    }
    // A piped values file is accepted, and its report must equal the one written from the same
    // values given as a regular file.
    const CommandResult piped_values =
        run_shell("cat '" + values + "' | " + program + "-p '" + hundred_path + "' /dev/stdin '" + out + "'");
    EXPECT_EQ(piped_values.status, 0) << piped_values.err;
    const CommandResult from_file = run_correct({"-p", hundred_path, values, dir.path("expected")});
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(read_text(out), read_text(dir.path("expected")));
}

TEST_F(CorrectCliTest, SortedFileOutOfOrderIsRefusedInEveryMode)
{
    const std::string values = dir.path("values"), out = dir.path("out"), sorted = dir.path("sorted");
    write_text(values, "0.5\n");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> sample;
        std::string position;  // value number and value as the message gives them; empty: accepted
    };
    // Traced: 2.0 after 3.0 is refused as value 3. -0.5 lies below 0. NaN is refused whether it
    // comes first or last. 2.0 after 2.0000000000000004, the next double above 2, is value 4 and
    // prints as 2. The last case is accepted: -0.0 and 0.0 compare equal, equal neighbours are
    // allowed and +inf may end the file.
    const Case cases[] = {
        {{1.0, 3.0, 2.0, 4.0}, "value 3 (2)"},
        {{-0.5, 1.0, 2.0}, "value 1 (-0.5)"},
        {{nan, 1.0}, "value 1 (nan)"},
        {{1.0, nan}, "value 2 (nan)"},
        {{1.0, 2.0, 2.0000000000000004, 2.0}, "value 4 (2)"},
        {{-0.0, 0.0, -0.0, 1.0, 1.0, inf, inf}, ""},
    };
    // Each mode with its interactive value, or nullptr for the file modes, which take the values
    // file and the output path instead.
    const char* const modes[][2] = {{"-ip", "0.05"}, {"-it", "0.5"}, {"-p", nullptr}, {"-t", nullptr}};
    for (const Case& c : cases) {
        write_doubles(sorted, c.sample);
        for (const auto& mode : modes) {
            const std::vector<std::string> arguments = mode[1] != nullptr
                                                           ? std::vector<std::string>{mode[0], sorted, mode[1]}
                                                           : std::vector<std::string>{mode[0], sorted, values, out};
            write_text(out, "old report\n");
            const CommandResult run = run_correct(arguments);
            // The parentheses make the right side a std::string first; mode[0] + ": " alone would
            // add two char pointers, which does not compile.
            const std::string what = mode[0] + (": " + c.position);
            // An accepted sample only needs exit status 0; its report is not checked.
            if (c.position.empty()) {
                EXPECT_EQ(run.status, 0) << what << ": " << run.err;
                continue;
            }
            EXPECT_EQ(run.status, 255) << what;
            EXPECT_EQ(run.err, "Sorted file " + sorted + ": " + c.position +
                                   " is out of order: a sorted file holds values from 0 upward in ascending order, "
                                   "as kelbo_3sort makes it\n")
                << what;
            EXPECT_EQ(run.out, "") << what;
            EXPECT_EQ(read_text(out), "old report\n") << what;
        }
    }
}

TEST_F(CorrectCliTest, MaxStatFileInPlaceOfTheSortedFileIsRefused)
{
    // The slip of passing one chromosome's max stat file: its samplings are in sampling order.
    const std::string max_stat = dir.path("chr1.maxstat");
    // Builds a max stat file with KELBO_2RUN from the example data of chromosome 1; the test stops
    // here unless that run succeeds.
    const CommandResult sampled = run_program(
        {KELBO_2RUN, std::string(KELBO_SOURCE_DIR) + "/example/data/chr1", max_stat, "100", "1"});
    ASSERT_EQ(sampled.status, 0) << sampled.err;
    // The message must name the sorted file and some value number. Which value is first out of
    // order depends on the samplings, so only the text around it is fixed.
    const CommandResult run = run_correct({"-ip", max_stat, "1e-4"});
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(contains(run.err, "Sorted file " + max_stat + ": value ")) << run.err;
    EXPECT_TRUE(contains(run.err, "as kelbo_3sort makes it")) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string sorted = dir.path("sorted");
    // Sorting the same file with KELBO_3SORT, whose first argument here is the output, makes it
    // acceptable to -ip.
    ASSERT_EQ(run_program({KELBO_3SORT, sorted, max_stat}).status, 0);
    EXPECT_EQ(run_correct({"-ip", sorted, "1e-4"}).status, 0);
}

TEST_F(CorrectCliTest, FailedWriteOfTheFinalOutputFileIsReported)
{
    write_text(dir.path("values"), example_p_values);
    // /dev/full as the final output file: on Linux opening it succeeds but writing fails, and the
    // message must name the file rather than standard output.
    const CommandResult run = run_correct({"-p", example_path, dir.path("values"), "/dev/full"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Cannot write to file /dev/full\n");
}
