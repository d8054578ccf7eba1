/*
 * Translates the gzip reader's verdict into the common input end, which a second switch turns into
 * one diagnostic and a false result.
 */
#include "input/input_end.h"

#include "diagnostics.h"

input_end gzip_input_end(gz_end end) {
  switch (end) {
    case gz_end::complete: return input_end::complete;
    case gz_end::crc_error: return input_end::crc_error;
    case gz_end::length_error: return input_end::length_error;
    case gz_end::failed: return input_end::failed;
    case gz_end::read_error: return input_end::read_error;
  }
  // A value no case names counts as failed, so it is reported as an unexpected EOF.
  return input_end::failed;
}

bool report_input_end(const run_output& output, input_end end) {
  switch (end) {
    case input_end::crc_error:
      print_diagnostic(output, "crc error\n");
      return false;
    case input_end::length_error:
      print_diagnostic(output, "length error\n");
      return false;
    case input_end::read_error:
      return report_read_error(output);
    // Callers test for complete beforehand: here it shares the unexpected EOF message with failed.
    case input_end::complete:
    case input_end::failed:
      break;
  }
  return report_unexpected_eof(output);
}
