// The archive walk: one forward pass over the tar records. For each header
// it verifies the checksum; the records that describe the next entry (long
// names, pax headers) it reads there and then, and for an entry's header it
// decodes the entry with what they said, reads an old GNU sparse map,
// counts the entry and hands it to process_entry, which consumes the
// entry's data. Its buffers are fixed: one path and one link target of
// 4096 bytes, one sparse map, whatever the archive.
// Unless it only lists, the walk owns the output tree for the run:
// directory modes held back in it are applied when the walk ends, whether
// normally or on an error. Extracting gzip input on two or more CPUs, it
// hands the entries to a second thread instead (disk_thread.h), which then
// owns the output tree.
#ifndef VEXT_WALK_WALK_H_
#define VEXT_WALK_WALK_H_

#include "input/record_input.h"
#include "run_options.h"
#include "run_output.h"

// Reads the records from `input` and writes the run's lines through
// `output`. Returns true at the normal end of the archive (the input
// ending where a header is due, or a record whose first byte is zero) when
// check_archive_end finds the input whole there; false after a fatal
// error's message, a read of the input that failed included.
bool walk_archive(const run_options& options, run_input* input, run_output* output);

#endif  // VEXT_WALK_WALK_H_
