// The records that describe the next entry instead of being one: GNU long
// names ('L') and long link names ('K'), pax extended headers ('x', and
// 'X' as Solaris wrote them), and those consumed without a look, pax
// global headers ('g') and Solaris ACLs ('A'). The walk reads each with
// its data before the header it applies to, and what it says goes into
// that header's entry.
//
// Precedence (name_record_wins, header.h): a pax path or link path
// replaces a GNU long name or link name whichever comes first, and
// GNU.sparse.name replaces both; each replaces the header's own field.
// When the path or link that wins is too long the entry is skipped; one
// too long that loses changes nothing. A malformed pax header drops all
// that came before it too, for want of a second path buffer to keep it in.
#ifndef VEXT_FORMAT_EXTENDED_H_
#define VEXT_FORMAT_EXTENDED_H_

#include "format/header.h"
#include "input/record_input.h"
#include "run_options.h"
#include "run_output.h"

struct sparse_map;

// The walk's buffers that these records fill, allocated once for the run.
struct name_buffers {
  char path[entry_path_size];
  char link_target[link_target_size];
  sparse_map* sparse;  // cleared by the walk before each entry's records
};

// True for the types read by read_extended_header.
bool is_extended_header(unsigned char type);

// Reads the data of the checked and translated `header` (whose size is
// `size`) and records what it says in *pending, the names in `names`. A
// malformed pax header gets one warning and leaves *pending cleared, so
// that the next entry keeps its own header fields. `record` is scratch
// for one record. Returns false after a fatal error's message.
bool read_extended_header(const run_options& options, run_input* input,
                          const run_output& output, const unsigned char* header, uint64_t size,
                          name_buffers* names, entry_overrides* pending,
                          unsigned char* record);

#endif  // VEXT_FORMAT_EXTENDED_H_
