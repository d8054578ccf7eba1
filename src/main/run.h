// One whole run of the program: naming, options, the first-byte test, the
// choice of input, then decompress-only mode or the archive walk, and the
// end-of-run lines. Returns the exit status (0, 1 or 2).
#ifndef VEXT_MAIN_RUN_H_
#define VEXT_MAIN_RUN_H_

#include <cstdio>

#include "run_options.h"

// `threads` chooses how extraction runs; the program leaves it to the
// number of CPUs, tests force either path.
int run_vext(int argc, char** argv, FILE* in, FILE* out, FILE* err,
             extraction_threads threads = extraction_threads::by_cpus);

#endif  // VEXT_MAIN_RUN_H_
