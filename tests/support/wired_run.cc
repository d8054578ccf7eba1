/*
 * Connects a test run's streams; a non-null `reader` selects gzip records and is closed at the
 * end.
 */
#include "support/wired_run.h"

wired_run::wired_run(FILE* in, FILE* out, FILE* err, bool gzip) {
  if (gzip) reader = gz_reader_open(in, "rb");
  input.records = reader != nullptr ? gzip_record_input(reader) : plain_record_input(in);
  output.out = out;
  output.err = err;
}

wired_run::~wired_run() {
  if (reader != nullptr) gz_reader_close(reader);
}
