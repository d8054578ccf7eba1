#include "main/run.h"

#include <unistd.h>

#include "archive/listing.h"
#include "archive/meter.h"
#include "archive/walk.h"
#include "charset/tables.h"
#include "diagnostics.h"
#include "input/gz_reader.h"
#include "main/decompress.h"
#include "main/options.h"
#include "run_state.h"

namespace {

const int gzip_magic_first_byte = 0x1f;

// Everything after the option scan: the first-byte test, the choice of
// input, then the copy or the walk and the end-of-run lines.
int run_with_input(run_state* state) {
  int first = getc(state->in);
  if (first == EOF) {
    // Empty input: nothing at all is written. Input that cannot be read (a
    // directory, a closed descriptor) is no empty input.
    if (!ferror(state->in)) return 0;
    report_read_error(*state);
    return 1;
  }
  ungetc(first, state->in);

  if (first == gzip_magic_first_byte) {
    state->reader = gz_reader_open(state->in, "rb");
    if (state->reader == nullptr) {
      print_diagnostic(*state, "gunzip open error\n");
      return 1;
    }
  }

  if (state->options.decompress_only) return decompress_to_output(state);

  if (state->options.show_meter) probe_total_records(state);
  if (!walk_archive(state)) return 1;

  clear_meter(state);
  if (state->entries_seen == 0)
    print_warning(*state, "empty archive\n");
  else if (state->options.verbose)
    print_summary(*state);
  return 0;
}

}  // namespace

int run_vext(int argc, char** argv, FILE* in, FILE* out, FILE* err,
             extraction_threads threads) {
  run_state state;
  state.in = in;
  state.out = out;
  state.err = err;
  state.out_is_terminal = isatty(fileno(out)) == 1;
  state.err_is_terminal = isatty(fileno(err)) == 1;
  state.options.translation_table = native_translation_table();
  state.options.threads = threads;

  switch (scan_options(argc, argv, &state)) {
    case scan_outcome::identified: return 0;
    case scan_outcome::usage: return 2;
    case scan_outcome::proceed: break;
  }

  int status = run_with_input(&state);
  // The process would release the reader on exit anyway; releasing it here
  // keeps in-process callers free of leaks.
  if (state.reader != nullptr) gz_reader_close(state.reader);
  return status;
}
