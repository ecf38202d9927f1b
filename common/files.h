// File opening, failure reporting and checked output shared by all programs.
#pragma once

#include <cstddef>
#include <cstdio>

// Prints the message (a printf format) on standard error and ends the process with exit(-1).
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens a file for reading, or ends with "Cannot read file %s\n".
FILE* readfile(const char* name);

// Opens a file that is read more than once, or ends with "Cannot read file %s\n". Anything but
// a regular file (a pipe, a process substitution, a device) could not give the same bytes a
// second time and is refused.
FILE* read_regular_file(const char* name);

// Creates or truncates a file for writing, or ends with "Cannot write to file %s\n".
FILE* writefile(const char* name);

// Closes a stream that was only read.
void closefile(FILE* stream);

// Writes the program's usage text unchanged on standard error and ends with exit(-1).
[[noreturn]] void print_usage(const char* usage_text);

// Writes count items of the given size; a short write ends with "Cannot write to file %s\n".
void write_or_fail(FILE* stream, const void* data, std::size_t size, std::size_t count, const char* name);

// Closes a written stream; a failed flush or close ends with "Cannot write to file %s\n".
void close_written_or_fail(FILE* stream, const char* name);

// Flushes standard output; a report that did not reach it ends the process with status 255.
void finish_standard_output();
