// What is done for one entry whose header passed its checksum: a name too
// long or a refused sparse map skips it with a warning; then the -l
// locality rule, parent directories, the output step, then listing-only
// skipping or extraction of a directory, a regular or sparse file or
// nothing at all. The data consumed is the entry's data_size, so that the
// next record read is the next header.
// Everything on disk goes through the output tree (output_tree.h): which
// directory the entry lands in, how its file is opened, when modes apply.
// With -p, links and special files are made (links.h), and owners, exact
// modes and times restored (attributes.h).
#ifndef VEXT_WALK_EXTRACT_H_
#define VEXT_WALK_EXTRACT_H_

#include "format/header.h"
#include "disk/links.h"
#include "disk/output_tree.h"
#include "input/record_input.h"
#include "record.h"
#include "run_options.h"
#include "run_output.h"

// The walk's buffers for entry data, allocated once for the whole run.
struct entry_buffers {
  unsigned char data[record_size];  // each data record in turn
  // stdio buffer of the one open output file: far fewer, larger writes than
  // the default buffer gives.
  char file_output[1 << 16];
  output_tree tree;  // opened by the walk unless it only lists
  preserve_state preserved;  // -p: opened and closed with the tree
};

// Consumes the entry's data records from `input`; writes the entry's lines
// through `output`. Returns false after a fatal error's message.
bool process_entry(const run_options& options, run_input* input, run_output* output,
                   const entry& e, entry_buffers* buffers);

// True when `path` leaves the current directory: it begins with '/' or has
// a ".." component anywhere.
bool is_non_local(const char* path);

#endif  // VEXT_WALK_EXTRACT_H_
