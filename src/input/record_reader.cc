/*
 * Funnels reads through the input's take callback and adds what it delivered to records_read, so a
 * failed read leaves the count unchanged. When data run short, the input is asked how it ended,
 * and that becomes the message.
 */
#include "input/record_reader.h"

#include <climits>
#include <cstring>

#include "diagnostics.h"

bool read_record(run_input* input, unsigned char* record) {
  unsigned char* taken;
  if (input->records.take(input->records.context, record, 1, &taken) == 0) return false;
  // take may point into the source's own buffer, but callers expect the bytes in `record`.
  if (taken != record) memcpy(record, taken, record_size);
  ++input->counters.records_read;
  return true;
}

unsigned read_records(run_input* input, unsigned char* record, uint64_t most,
                      unsigned char** records) {
  // Clamped, not just cast: with a 32-bit unsigned, 2^32 would become 0.
  const unsigned ask = most < UINT_MAX ? static_cast<unsigned>(most) : UINT_MAX;
  const unsigned taken = input->records.take(input->records.context, record, ask, records);
  input->counters.records_read += taken;
  return taken;
}

bool skip_entry_data(run_input* input, const run_output& output, unsigned char* record,
                     uint64_t size) {
  // 1025 bytes take 3 records; a size of 0 reads nothing and succeeds.
  for (uint64_t left = records_holding(size); left > 0;) {
    unsigned char* records;
    const unsigned got = read_records(input, record, left, &records);
    if (got == 0) return report_read_failure(input, output);
    left -= got;
  }
  return true;
}

input_end how_input_stopped(run_input* input) {
  return input->records.stopped(input->records.context);
}

bool report_read_failure(run_input* input, const run_output& output) {
  return report_input_end(output, how_input_stopped(input));
}

bool check_archive_end(run_input* input, const run_output& output) {
  const input_end end = input->records.finished(input->records.context);
  return end == input_end::complete || report_input_end(output, end);
}
