// The archive walk: one forward pass over the tar records. For each header
// it verifies the checksum, counts the entry, builds its path and hands it
// to process_entry, which consumes the entry's data. Unless it only lists,
// the walk owns the output tree for the run: directory modes held back in it
// are applied when the walk ends, whether normally or on an error.
#ifndef VEXT_ARCHIVE_WALK_H_
#define VEXT_ARCHIVE_WALK_H_

#include "run_state.h"

// Returns true at the normal end of the archive (a failed header read or a
// record whose first byte is zero); false after a fatal error's message.
bool walk_archive(run_state* state);

#endif  // VEXT_ARCHIVE_WALK_H_
