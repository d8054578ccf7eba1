// The progress meter of -m: one self-overwriting line on standard error
// with a percentage, a 20-character bar and the entry's path; paths holding
// " -- " are shown as section titles instead.
#ifndef VEXT_ARCHIVE_METER_H_
#define VEXT_ARCHIVE_METER_H_

#include "run_state.h"

// Estimates total_records from the last four bytes of the descriptor under
// state->in, restoring its offset. Clears show_meter when the input cannot
// be measured.
void probe_total_records(run_state* state);

// Draws the meter line or section title for `path`.
void draw_meter(run_state* state, const char* path);

// Blanks a showing meter line and sets meter_width to 0.
void clear_meter(run_state* state);

#endif  // VEXT_ARCHIVE_METER_H_
