// How a record input's data ended, the same for every input (plain tar,
// the gzip reader, the records a disk thread is handed), and the one
// message that says so. The gzip reader's own end (gz_end.h) maps onto it
// here alone, so that nothing above the input needs the reader to name an
// end.
#ifndef VEXT_INPUT_INPUT_END_H_
#define VEXT_INPUT_INPUT_END_H_

#include "input/gz_end.h"
#include "run_output.h"

enum class input_end {
  complete,      // whole where it was looked at
  crc_error,     // a gzip member's CRC-32 differs from its trailer's
  length_error,  // only its length differs
  failed,        // cut short or undecodable: the input ended before the archive
  read_error,    // reading the input failed
};

// The gzip reader's verdict (gz_reader_finish) as a record input's end.
input_end gzip_input_end(gz_end end);

// The message for input that did not end whole, as `end` says: "crc
// error" or "length error" when a gzip member's trailer does not match its
// data, "read error" when reading the input failed, else "unexpected EOF".
// Returns false.
bool report_input_end(const run_output& output, input_end end);

#endif  // VEXT_INPUT_INPUT_END_H_
