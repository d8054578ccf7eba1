#include "main/run.h"

#include <unistd.h>

#include "walk/listing.h"
#include "walk/meter.h"
#include "walk/walk.h"
#include "charset/tables.h"
#include "diagnostics.h"
#include "input/gz_reader.h"
#include "input/record_input.h"
#include "main/decompress.h"
#include "main/options.h"

namespace {

const int gzip_magic_first_byte = 0x1f;

// Writes out what standard output holds. False, after "write error", when
// that or any write before it failed.
bool output_written(const run_output& output) {
  if (fflush(output.out) == 0 && !ferror(output.out)) return true;
  return report_output_write_error(output);
}

// Everything after the option scan: the first-byte test, the choice of
// input, then the copy or the walk and the end-of-run lines. Sets *reader
// to the gzip reader it opens, for the caller to close.
int run_with_input(run_options* options, run_output* output, FILE* in, gz_reader** reader) {
  int first = getc(in);
  if (first == EOF) {
    // Empty input: nothing at all is written. Input that cannot be read (a
    // directory, a closed descriptor) is no empty input.
    if (!ferror(in)) return 0;
    report_read_error(*output);
    return 1;
  }
  ungetc(first, in);

  if (first == gzip_magic_first_byte) {
    // An extraction's second thread keeps a CPU busy writing the files,
    // and is its bound where CPUs are few: the decoder leaves it that CPU.
    const bool extracting = !options->decompress_only && !options->list_only;
    *reader = gz_reader_open_sharing(in, "rb", extracting ? 1 : 0);
    if (*reader == nullptr) {
      print_diagnostic(*output, "gunzip open error\n");
      return 1;
    }
  }

  if (options->decompress_only) return decompress_to_output(*reader, *output);

  run_input input;
  input.records = *reader != nullptr ? gzip_record_input(*reader) : plain_record_input(in);
  if (options->show_meter)
    options->show_meter = probe_total_records(in, &input.counters.total_records);
  if (!walk_archive(*options, &input, output)) return 1;
  // Under -t a failed write ends the run before the end lines; after an
  // extraction its write error follows them.
  if (options->list_only && !output_written(*output)) return 1;

  clear_meter(output);
  if (input.counters.entries_seen == 0)
    print_warning(*output, "empty archive\n");
  else if (options->verbose)
    print_summary(*output, input.counters);
  return output_written(*output) ? 0 : 1;
}

}  // namespace

int run_vext(int argc, char** argv, FILE* in, FILE* out, FILE* err,
             extraction_threads threads) {
  run_options options;
  options.translation_table = native_translation_table();
  options.threads = threads;
  run_output output;
  output.out = out;
  output.err = err;
  output.out_is_terminal = isatty(fileno(out)) == 1;
  output.err_is_terminal = isatty(fileno(err)) == 1;

  switch (scan_options(argc, argv, &options, &output)) {
    case scan_outcome::identified: return output_written(output) ? 0 : 1;
    case scan_outcome::usage: return 2;
    case scan_outcome::proceed: break;
  }

  gz_reader* reader = nullptr;
  int status = run_with_input(&options, &output, in, &reader);
  // The process would release the reader on exit anyway; releasing it here
  // keeps in-process callers free of leaks.
  if (reader != nullptr) gz_reader_close(reader);
  return status;
}
