// The progress meter of -m: one self-overwriting line on standard error
// with a percentage, a 20-character bar and the entry's path; paths holding
// " -- " are shown as section titles instead.
#ifndef VEXT_WALK_METER_H_
#define VEXT_WALK_METER_H_

#include <cstdint>
#include <cstdio>

#include "input/record_input.h"
#include "run_output.h"

// Estimates *total_records from the last four bytes of the descriptor under
// `in`, restoring its offset. False, leaving *total_records alone, when the
// input cannot be measured: the run then shows no meter.
bool probe_total_records(FILE* in, uint64_t* total_records);

// Draws the meter line or section title for `path`, at the position that
// `counters` give.
void draw_meter(run_output* output, const run_counters& counters, const char* path);

// Blanks a showing meter line and sets meter_width to 0.
void clear_meter(run_output* output);

#endif  // VEXT_WALK_METER_H_
