// Checks that hold in every build of the fuzz targets, NDEBUG or not: a
// failed check prints what failed and aborts, which libFuzzer reports as a
// finding.
#ifndef VEXT_FUZZ_FUZZ_CHECK_H_
#define VEXT_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                          \
  do {                                                                 \
    if (!(condition)) {                                                \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
              #condition);                                             \
      abort();                                                         \
    }                                                                  \
  } while (0)

#endif  // VEXT_FUZZ_FUZZ_CHECK_H_
