// Reading the archive in whole 512-byte records, one at a time or several in
// place, from the gzip reader when there is one and straight from the input
// stream otherwise. Every record delivered is counted in records_read.
#ifndef VEXT_INPUT_RECORD_READER_H_
#define VEXT_INPUT_RECORD_READER_H_

#include <cstdint>

#include "record.h"
#include "run_state.h"

// Reads one whole record into `record`; counts it in records_read. Returns
// false (and prints nothing) at the end of input, on a short last record
// and on any read or decoding failure.
bool read_record(run_state* state, unsigned char* record);

// Reads up to `most` (at least 1) records in a row, each as read_record
// would, and points *records at them: in place in the gzip reader's buffer
// where it can hand several out, else one record read into `record`.
// Returns how many; 0 where read_record would fail. The records stay valid
// until the next read and may be changed in place.
unsigned read_records(run_state* state, unsigned char* record, unsigned most,
                      unsigned char** records);

// Reads and drops the ceil(size / 512) records holding an entry's data,
// using `record` as scratch. Returns false after printing
// "unexpected EOF" when the input ends first.
bool skip_entry_data(run_state* state, unsigned char* record, uint64_t size);

#endif  // VEXT_INPUT_RECORD_READER_H_
