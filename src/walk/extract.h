// What is done for one entry whose header passed its checksum: a name too
// long or a refused sparse map skips it with a warning; then the -l
// locality rule; then, when only listing, the listing line and the data
// skipped; else the directories it is not inside are left, its parent
// directories found or made, the output step (-v's line), and extraction
// of a directory, a regular or sparse file or nothing at all. The data consumed is the entry's data_size, so that the
// next record read is the next header.
// Everything on disk goes through the output tree (output_tree.h): which
// directory the entry lands in, how its file is opened, when modes apply.
// With -p, links and special files are made (links.h), and owners, exact
// modes and times restored (attributes.h).
#ifndef VEXT_WALK_EXTRACT_H_
#define VEXT_WALK_EXTRACT_H_

#include "disk/output_tree.h"
#include "disk/preserve_state.h"
#include "format/header.h"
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
  output_tree tree;  // opened by open_extraction
  preserve_state preserved;  // -p: opened with the tree
};

// Readies the tree, and with -p the preserve state, for a run that
// extracts: the one call of the walk and of the second thread, whichever
// extracts. Opens nothing.
void open_extraction(const run_options& options, entry_buffers* buffers);

// Applies every mode and time still held back and closes every descriptor:
// also when the run ends on an error, since the directories are there and
// what was made inside them stays.
void close_extraction(const run_output& output, entry_buffers* buffers);

// Consumes the entry's data records from `input`; writes the entry's lines
// through `output`. Returns false after a fatal error's message.
bool process_entry(const run_options& options, run_input* input, run_output* output,
                   const entry& e, entry_buffers* buffers);

#endif  // VEXT_WALK_EXTRACT_H_
