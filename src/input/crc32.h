// CRC-32 (the gzip trailer's, ISO 3309) of decoded data. A build with
// ISA-L takes ISA-L's, which folds 512 bits at a time where the CPU can.
// Otherwise, on x86-64 CPUs with VPCLMULQDQ and AVX2 long runs are folded
// here; the rest comes from libdeflate where the build found it and from
// zlib otherwise. The values are the same, the speeds in that order
// (bench/crc32_speed.sh; bench/results.md has the figures).
#ifndef VEXT_INPUT_CRC32_H_
#define VEXT_INPUT_CRC32_H_

#include <cstddef>
#include <cstdint>

// The CRC of the bytes before these, `crc` (0 for none), carried over
// `size` more bytes at `data`.
uint32_t update_crc32(uint32_t crc, const unsigned char* data, size_t size);

// What this build uses on this CPU: "isa-l", or "libdeflate" or "zlib"
// after "vpclmulqdq folding, " when the CPU has it.
const char* crc32_implementation();

#endif  // VEXT_INPUT_CRC32_H_
