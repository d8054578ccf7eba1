// One whole run of the program: naming, options, the first-byte test, the
// choice of input, then decompress-only mode or the archive walk, and the
// end-of-run lines. Returns the exit status (0, 1 or 2).
#ifndef VEXT_MAIN_RUN_H_
#define VEXT_MAIN_RUN_H_

#include <cstdio>

int run_vext(int argc, char** argv, FILE* in, FILE* out, FILE* err);

#endif  // VEXT_MAIN_RUN_H_
