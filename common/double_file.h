// Reading of double array files: bare little-endian 8-byte doubles, no header. A file is
// counted and then read, so it must be a regular file; anything else is refused.
#pragma once

#include <cstdint>

// Number of whole values in the file, counted by reading it through in blocks of 1000
// values. A file of more than max_count values is refused with a message naming it.
int32_t count_double_file_up_to(const char* path, int64_t max_count);

// Number of whole values in the file; 2^31 values or more are refused.
int32_t count_double_file(const char* path);

// Reads the first count values of the file into destination with one request. A file that
// delivers fewer values (it shrank since it was counted, or a read error) is refused.
void read_double_values(const char* path, int32_t count, double* destination);
