// File opening, failure reporting and checked output shared by all programs.
#pragma once

#include <cstddef>
#include <cstdio>

// Opens /dev/null read-only on each of descriptors 0, 1 and 2 that is closed, so that no file
// the program opens later takes the place of a standard stream. Call first thing in main.
void ensure_standard_descriptors();

// Prints the message (a printf format) on standard error and ends the process with exit(-1).
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens a file for reading, or ends with "Cannot read file %s\n".
FILE* readfile(const char* name);

// Opens a file that is read more than once, or ends with "Cannot read file %s\n". Anything but
// a regular file (a pipe, a process substitution, a device) could not give the same bytes a
// second time and is refused.
FILE* read_regular_file(const char* name);

// Creates or truncates a file for writing, or ends with "Cannot write to file %s\n". A name
// that stands for one of the program's own descriptors (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, /proc/thread-self/fd/N) is written through that descriptor instead: neither
// reopened nor truncated, so the output lands where the caller pointed it, appended after what
// is there when the caller appends. A descriptor not open for writing (a closed standard
// stream) is refused.
FILE* writefile(const char* name);

// Opens an output that replaces its name only once complete. A regular file, or a name that
// does not exist yet, is written under a unique temporary name in the same directory (beside
// the final target when the name is a symbolic link); commit_or_fail renames it into place.
// Until then a failure, fail() or any signal that would end the process removes the temporary
// and leaves whatever the name held untouched. An existing file the program may not write is
// refused, as fopen refuses it; one whose folder takes no new file, or keeps it from being
// renamed over (a sticky folder where neither it nor the file is the program's), is written
// in place.
// Any other name (a device, a pipe, one of the program's own descriptors) is written as
// writefile writes it. Ends with "Cannot write to file %s\n" when nothing can be created.
// One such output may be open at a time.
FILE* writefile_atomic(const char* name);

// Completes a stream from writefile_atomic: flushes, syncs and closes it, then gives the
// temporary the final name. Any failure ends with "Cannot write to file %s\n".
void commit_or_fail(FILE* stream, const char* name);

// Closes a stream that was only read.
void closefile(FILE* stream);

// Writes the program's usage text unchanged on standard error and ends with exit(-1).
[[noreturn]] void print_usage(const char* usage_text);

// Writes count items of the given size; a short write ends with "Cannot write to file %s\n".
void write_or_fail(FILE* stream, const void* data, std::size_t size, std::size_t count, const char* name);

// Hands what the stream holds to the file; a failed flush ends with "Cannot write to file %s\n".
void flush_or_fail(FILE* stream, const char* name);

// Closes a written stream; a failed flush or close ends with "Cannot write to file %s\n".
void close_written_or_fail(FILE* stream, const char* name);

// Flushes standard output; a report that did not reach it ends the process with status 255.
void finish_standard_output();
