// Reading the archive in whole 512-byte records, one at a time or several in
// place, through the run's record input (record_input.h), and reporting
// inputs that end badly (input_end.h gives the messages). Every record
// delivered is counted in records_read.
#ifndef VEXT_INPUT_RECORD_READER_H_
#define VEXT_INPUT_RECORD_READER_H_

#include <cstdint>

#include "input/record_input.h"
#include "record.h"
#include "run_output.h"

// Reads one whole record into `record`; counts it in records_read. Returns
// false (and prints nothing) at the end of input, on a short last record
// and on any read or decoding failure.
bool read_record(run_input* input, unsigned char* record);

// Reads up to `most` (at least 1) records in a row, each as read_record
// would, and points *records at them: in place in the gzip reader's buffer
// where it can hand several out, else one record read into `record`.
// `most` may be any count of an entry's records; one call hands out fewer
// than UINT_MAX. Returns how many; 0 where read_record would fail. The
// records stay valid until the next read and may be changed in place.
unsigned read_records(run_input* input, unsigned char* record, uint64_t most,
                      unsigned char** records);

// Reads and drops the ceil(size / 512) records holding an entry's data,
// using `record` as scratch. Returns false after report_read_failure's
// message when the input ends first.
bool skip_entry_data(run_input* input, const run_output& output, unsigned char* record,
                     uint64_t size);

// How the input ended where a read stopped short (record_input's stopped).
input_end how_input_stopped(run_input* input);

// For a read inside an entry's data that failed: report_input_end for how
// the input ended there. Returns false.
bool report_read_failure(run_input* input, const run_output& output);

// The walk has ended, at its zero record or at a header it could not read.
// With gzip input, the data must be whole up to the trailer of the member
// holding the last record read (gz_reader_finish, which reads nothing after
// that trailer); otherwise prints "crc error", "length error", "read error"
// or "unexpected EOF" and returns false. Plain input ends well here unless
// reading it failed ("read error").
bool check_archive_end(run_input* input, const run_output& output);

#endif  // VEXT_INPUT_RECORD_READER_H_
