// When and how a gzip reader decodes a long member on several threads
// (gz_parallel.h says how it does).
#ifndef VEXT_INPUT_GZ_PARALLEL_SETUP_H_
#define VEXT_INPUT_GZ_PARALLEL_SETUP_H_

#include <cstddef>

#include "input/member_decoder.h"

struct gz_parallel_setup {
  member_decoder_setup decoder;  // workers 0: never
  // Compressed bytes of one member read sequentially first, at most
  // 4 MiB: below it a member stays sequential.
  size_t start_after;
};

// The setup gz_reader_open takes on this machine, where the caller's
// other threads keep `cpus_taken` CPUs busy: none under 4 usable CPUs
// (cpu_count.h) besides those, or in a build without the parallel decoder
// (VEXT_PARALLEL_DECODE off).
gz_parallel_setup gz_parallel_default_setup(unsigned cpus_taken = 0);

#endif  // VEXT_INPUT_GZ_PARALLEL_SETUP_H_
