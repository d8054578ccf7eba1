// CRC-32 (the gzip trailer's, ISO 3309) of decoded data, from libdeflate's
// folding implementation where the build found it and from zlib's
// otherwise: the same values, several times faster.
#ifndef VEXT_INPUT_CRC32_H_
#define VEXT_INPUT_CRC32_H_

#include <cstddef>
#include <cstdint>

// The CRC of the bytes before these, `crc` (0 for none), carried over
// `size` more bytes at `data`.
uint32_t update_crc32(uint32_t crc, const unsigned char* data, size_t size);

// "libdeflate" or "zlib": the implementation this build uses.
const char* crc32_implementation();

#endif  // VEXT_INPUT_CRC32_H_
