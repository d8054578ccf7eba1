// Naming the program and scanning its options.
//
// The scan acts on each option letter as it meets it: -V and option errors
// print their text and end the scan at once, before standard input is read.
#ifndef VEXT_MAIN_OPTIONS_H_
#define VEXT_MAIN_OPTIONS_H_

#include "run_options.h"
#include "run_output.h"

// The text after the last '/' of the invocation name (the whole name when it
// has none); "vext" when there is no invocation name. Points into `argv0`.
const char* program_name_from(const char* argv0);

enum class scan_outcome {
  proceed,    // options parsed; the run goes on
  identified, // -V printed the identification line: status 0
  usage,      // the usage line was printed: status 2
};

// Sets output->program_name from argv[0] (program_name_from), selects
// decompress-only mode when that name is "gunzip", then fills *scanned
// from argv[1..]. Writes the identification line to output->out and the
// usage and unknown-option lines to output->err.
scan_outcome scan_options(int argc, char** argv, run_options* scanned, run_output* output);

// The identification line printed by -V, without its newline.
const char* identification_line();

#endif  // VEXT_MAIN_OPTIONS_H_
