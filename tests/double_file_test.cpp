// The double array file reader: counting whole values in blocks, reading them in one request,
// and the refusals of files that are too large, shrank since they were counted, or are not
// regular files.
#include "common/double_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

std::vector<double> ramp(int count)
{
    std::vector<double> values(count);
    for (int i = 0; i < count; ++i) values[i] = 0.5 * i - 7.0;
    return values;
}

// The file holds the values followed by trailing_bytes bytes that make no whole value.
void write_values_and_tail(const std::string& path, const std::vector<double>& values, int trailing_bytes)
{
    std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
    bytes.append(static_cast<std::size_t>(trailing_bytes), '\x7f');
    write_text(path, bytes);
}

}  // namespace

TEST(DoubleFileTest, CountsWholeValuesOnly)
{
    struct Case {
        int values;
        int trailing_bytes;
    };
    // Block boundaries of the count (1000 values per request) and 1 to 7 trailing bytes.
    const Case cases[] = {{0, 0}, {0, 7}, {1, 0}, {1, 4}, {999, 0}, {1000, 0}, {1000, 3}, {1001, 0}, {2001, 0}};
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.path("values");
        write_values_and_tail(path, ramp(c.values), c.trailing_bytes);
        EXPECT_EQ(count_double_file(path.c_str()), c.values)
            << c.values << " values + " << c.trailing_bytes << " bytes";
    }
}

TEST(DoubleFileTest, ReadsTheFirstValuesInFileOrder)
{
    TempDir dir;
    const std::vector<double> values = ramp(2001);
    write_doubles(dir.path("values"), values);
    std::vector<double> destination(1001, 99.0);
    read_double_values(dir.path("values").c_str(), 1000, destination.data());
    EXPECT_EQ(std::vector<double>(destination.begin(), destination.begin() + 1000),
              std::vector<double>(values.begin(), values.begin() + 1000));
    EXPECT_EQ(destination[1000], 99.0);
}

TEST(DoubleFileTest, ReadingNothingLeavesTheDestinationAlone)
{
    TempDir dir;
    write_text(dir.path("empty"), "");
    double destination = 42.0;
    read_double_values(dir.path("empty").c_str(), 0, &destination);
    EXPECT_EQ(destination, 42.0);
}

TEST(DoubleFileTest, CountLimitRefusesOnlyFilesBeyondIt)
{
    TempDir dir;
    const std::string path = dir.path("values");
    write_doubles(path, ramp(1001));
    EXPECT_EQ(count_double_file_up_to(path.c_str(), 1001), 1001);
    EXPECT_EXIT(count_double_file_up_to(path.c_str(), 1000), testing::ExitedWithCode(255),
                exactly("File " + path + " holds more than 1000 values\n"));
    EXPECT_EXIT(count_double_file_up_to(path.c_str(), 5), testing::ExitedWithCode(255),
                exactly("File " + path + " holds more than 5 values\n"));
}

TEST(DoubleFileTest, MissingFileIsReportedByItsPath)
{
    TempDir dir;
    const std::string path = dir.path("no such file");
    EXPECT_EXIT(count_double_file(path.c_str()), testing::ExitedWithCode(255),
                exactly("Cannot read file " + path + "\n"));
    double destination;
    EXPECT_EXIT(read_double_values(path.c_str(), 1, &destination), testing::ExitedWithCode(255),
                exactly("Cannot read file " + path + "\n"));
}

TEST(DoubleFileTest, OnlyRegularFilesAreAccepted)
{
    // A device, like a pipe, could not give the same values a second time.
    const std::string message = exactly("File /dev/null must be a regular file, because it is read twice\n");
    EXPECT_EXIT(count_double_file("/dev/null"), testing::ExitedWithCode(255), message);
    double destination;
    EXPECT_EXIT(read_double_values("/dev/null", 1, &destination), testing::ExitedWithCode(255), message);
}

TEST(DoubleFileTest, FileShorterThanItsCountIsRefused)
{
    // Stands for a file that shrank between the count and the read.
    TempDir dir;
    const std::string path = dir.path("values");
    write_values_and_tail(path, ramp(3), 7);
    std::vector<double> destination(4);
    EXPECT_EXIT(read_double_values(path.c_str(), 4, destination.data()), testing::ExitedWithCode(255),
                exactly("File " + path + " holds fewer values than counted before: it changed while being read\n"));
}
