#include "input/record_reader.h"

#include "input/gz_reader.h"

bool read_record(run_state* state, unsigned char* record) {
  bool whole = state->reader != nullptr
                   ? gz_reader_read(state->reader, record, record_size) ==
                         static_cast<int>(record_size)
                   : fread(record, record_size, 1, state->in) == 1;
  if (whole) ++state->records_read;
  return whole;
}

bool skip_entry_data(run_state* state, unsigned char* record, uint32_t size) {
  while (size > 0) {
    if (!read_record(state, record)) {
      fprintf(state->err, "%s: unexpected EOF\n", state->program_name);
      return false;
    }
    size = size > record_size ? size - record_size : 0;
  }
  return true;
}
