// What the user sees for each entry (meter, listing line or name) and the
// closing summary line of a verbose run.
#ifndef VEXT_ARCHIVE_LISTING_H_
#define VEXT_ARCHIVE_LISTING_H_

#include "archive/header.h"
#include "run_state.h"

// The per-entry output step: the meter under -m, else the listing line
// under -t, else the name under -v, else nothing.
void show_entry(run_state* state, const entry& e);

// One listing line on state->out: the short form, or with `long_form` the
// type letter, permission letters and size before it.
void list_entry(run_state* state, const entry& e, bool long_form);

// "%llu file%s, %llu block%s\n" on state->err.
void print_summary(const run_state& state);

#endif  // VEXT_ARCHIVE_LISTING_H_
