#include "input/crc32.h"

#if VEXT_HAVE_LIBDEFLATE
#include <libdeflate.h>

uint32_t update_crc32(uint32_t crc, const unsigned char* data, size_t size) {
  return libdeflate_crc32(crc, data, size);
}

const char* crc32_implementation() { return "libdeflate"; }

#else
#include <zlib.h>

#include <climits>

uint32_t update_crc32(uint32_t crc, const unsigned char* data, size_t size) {
  // zlib takes its length as uInt: feed it in pieces that fit.
  while (size > 0) {
    const uInt piece = size > UINT_MAX ? UINT_MAX : static_cast<uInt>(size);
    crc = static_cast<uint32_t>(crc32(crc, data, piece));
    data += piece;
    size -= piece;
  }
  return crc;
}

const char* crc32_implementation() { return "zlib"; }

#endif
