// Decompress-only mode: copies the decoded gzip stream to standard output in
// pieces of up to 512 bytes, then flushes. Returns the run's status, 0 or 1.
#ifndef VEXT_MAIN_DECOMPRESS_H_
#define VEXT_MAIN_DECOMPRESS_H_

#include "main/run_state.h"

int decompress_to_output(run_state* state);

#endif  // VEXT_MAIN_DECOMPRESS_H_
