// Diagnostics: every line that begins with the program's name is written
// here, on output.err, so that the prefix is spelt out in one place. The
// format is printf's; the text ends with its own newline. When output.err
// is a terminal, what the %s and %c arguments bring in (names and bytes
// from the archive) is shown with its control characters as '?'
// (terminal_text.h); the format may use only the conversions that
// print_masked takes there.
#ifndef VEXT_DIAGNOSTICS_H_
#define VEXT_DIAGNOSTICS_H_

#include "run_output.h"

#define VEXT_PRINTF_FORMAT(format_index) \
  __attribute__((format(printf, format_index, format_index + 1)))

// "<program>: " then the text.
void print_diagnostic(const run_output& output, const char* format, ...)
    VEXT_PRINTF_FORMAT(2);

// "<program>: warning: " then the text.
void print_warning(const run_output& output, const char* format, ...)
    VEXT_PRINTF_FORMAT(2);

// A line that goes on from the diagnostic before it: the text alone.
void print_continuation(const run_output& output, const char* format, ...)
    VEXT_PRINTF_FORMAT(2);

// "<program>: unexpected EOF", the fatal end of an input cut short.
// Returns false, for the caller to pass up.
bool report_unexpected_eof(const run_output& output);

// "<program>: read error", the fatal end of an input that could not be
// read. Returns false, for the caller to pass up.
bool report_read_error(const run_output& output);

// "<program>: write error", the fatal end of a run whose standard output
// could not be written. Returns false, for the caller to pass up.
bool report_output_write_error(const run_output& output);

#endif  // VEXT_DIAGNOSTICS_H_
