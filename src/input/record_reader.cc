#include "input/record_reader.h"

#include <climits>

#include "diagnostics.h"
#include "input/gz_reader.h"

bool read_record(run_state* state, unsigned char* record) {
  bool whole = state->reader != nullptr
                   ? gz_reader_read(state->reader, record, record_size) ==
                         static_cast<int>(record_size)
                   : fread(record, record_size, 1, state->in) == 1;
  if (whole) ++state->records_read;
  return whole;
}

unsigned read_records(run_state* state, unsigned char* record, unsigned most,
                      unsigned char** records) {
  if (state->reader != nullptr) {
    unsigned taken = gz_reader_take(state->reader, record_size, most, records);
    if (taken > 0) {
      state->records_read += taken;
      return taken;
    }
  }
  *records = record;
  return read_record(state, record) ? 1 : 0;
}

bool skip_entry_data(run_state* state, unsigned char* record, uint64_t size) {
  for (uint64_t left = records_holding(size); left > 0;) {
    unsigned char* records;
    const unsigned most = left < UINT_MAX ? static_cast<unsigned>(left) : UINT_MAX;
    const unsigned got = read_records(state, record, most, &records);
    if (got == 0) return report_unexpected_eof(*state);
    left -= got;
  }
  return true;
}
