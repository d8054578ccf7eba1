// What the user sees for each entry (meter, listing line or name) and the
// closing summary line of a verbose run.
#ifndef VEXT_WALK_LISTING_H_
#define VEXT_WALK_LISTING_H_

#include "format/header.h"
#include "input/record_input.h"
#include "run_options.h"
#include "run_output.h"

// The per-entry output step: the meter under -m (at the position that
// `counters` give), else the listing line under -t, else the name under
// -v, else nothing.
void show_entry(const run_options& options, run_output* output, const run_counters& counters,
                const entry& e);

// One listing line on output->out: the short form, or with `long_form` the
// type letter, permission letters and size before it.
void list_entry(run_output* output, const entry& e, bool long_form);

// "%llu file%s, %llu block%s\n" on output.err, counting the entries seen
// and the records read.
void print_summary(const run_output& output, const run_counters& counters);

#endif  // VEXT_WALK_LISTING_H_
