#include "input/record_reader.h"

#include <climits>
#include <cstring>

#include "diagnostics.h"
#include "input/gz_reader.h"

bool read_record(run_state* state, unsigned char* record) {
  if (state->source != nullptr) {
    unsigned char* taken;
    if (state->source->take(state->source->context, 1, &taken) == 0) return false;
    memcpy(record, taken, record_size);
    ++state->records_read;
    return true;
  }
  bool whole = state->reader != nullptr
                   ? gz_reader_read(state->reader, record, record_size) ==
                         static_cast<int>(record_size)
                   : fread(record, record_size, 1, state->in) == 1;
  if (whole) ++state->records_read;
  return whole;
}

unsigned read_records(run_state* state, unsigned char* record, uint64_t most,
                      unsigned char** records) {
  const unsigned ask = most < UINT_MAX ? static_cast<unsigned>(most) : UINT_MAX;
  if (state->source != nullptr) {
    const unsigned taken = state->source->take(state->source->context, ask, records);
    state->records_read += taken;
    return taken;
  }
  if (state->reader != nullptr) {
    unsigned taken = gz_reader_take(state->reader, record_size, ask, records);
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
    const unsigned got = read_records(state, record, left, &records);
    if (got == 0) return report_read_failure(state);
    left -= got;
  }
  return true;
}

gz_end input_end(run_state* state) {
  if (state->reader != nullptr) return gz_reader_finish(state->reader);
  return ferror(state->in) ? gz_end::read_error : gz_end::failed;
}

bool report_input_end(const run_state& state, gz_end end) {
  if (end == gz_end::crc_error) {
    print_diagnostic(state, "crc error\n");
    return false;
  }
  if (end == gz_end::length_error) {
    print_diagnostic(state, "length error\n");
    return false;
  }
  if (end == gz_end::read_error) return report_read_error(state);
  return report_unexpected_eof(state);
}

bool report_read_failure(run_state* state) {
  const gz_end end = state->source != nullptr ? state->source->end(state->source->context)
                                              : input_end(state);
  return report_input_end(*state, end);
}

bool check_archive_end(run_state* state) {
  if (state->reader == nullptr) return !ferror(state->in) || report_read_error(*state);
  const gz_end end = gz_reader_finish(state->reader);
  return end == gz_end::complete || report_input_end(*state, end);
}
