// Reading the archive one 512-byte record at a time, from the gzip reader
// when there is one and straight from the input stream otherwise.
#ifndef VEXT_INPUT_RECORD_READER_H_
#define VEXT_INPUT_RECORD_READER_H_

#include <cstdint>

#include "main/run_state.h"

constexpr uint32_t record_size = 512;

// Reads one whole record into `record`; counts it in records_read. Returns
// false (and prints nothing) at the end of input, on a short last record
// and on any read or decoding failure.
bool read_record(run_state* state, unsigned char* record);

// Reads and drops the ceil(size / 512) records holding an entry's data,
// using `record` as scratch. Returns false after printing
// "unexpected EOF" when the input ends first.
bool skip_entry_data(run_state* state, unsigned char* record, uint32_t size);

#endif  // VEXT_INPUT_RECORD_READER_H_
