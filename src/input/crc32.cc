#include "input/crc32.h"

#if VEXT_HAVE_ISAL
#include <isa-l/crc.h>

uint32_t update_crc32(uint32_t crc, const unsigned char* data, size_t size) {
  return crc32_gzip_refl(crc, data, size);
}

const char* crc32_implementation() { return "isa-l"; }

#else  // the fold below, then libdeflate or zlib

#if VEXT_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>

#include <climits>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define VEXT_CRC32_FOLD 1
#include <immintrin.h>
#endif

namespace {

uint32_t crc32_of_library(uint32_t crc, const unsigned char* data, size_t size) {
#if VEXT_HAVE_LIBDEFLATE
  return libdeflate_crc32(crc, data, size);
#else
  // zlib takes its length as uInt: feed it in pieces that fit.
  while (size > 0) {
    const uInt piece = size > UINT_MAX ? UINT_MAX : static_cast<uInt>(size);
    crc = static_cast<uint32_t>(crc32(crc, data, piece));
    data += piece;
    size -= piece;
  }
  return crc;
#endif
}

#if VEXT_CRC32_FOLD
// Folding with carry-less multiplication, four 256-bit lanes at a time
// (the method of Intel's "Fast CRC Computation for Generic Polynomials
// Using PCLMULQDQ", in the bit-reflected domain of the gzip CRC). It runs
// about twice as fast as libdeflate's 128-bit folding here, which keeps
// the trailer check within a few per cent of decoding. The constants are
// x^n mod P, bit-reflected and shifted left by one, for the n named.

#define VEXT_FOLD_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

VEXT_FOLD_TARGET inline __m256i fold_lanes(__m256i x, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                                           _mm256_clmulepi64_epi128(x, k, 0x11)),
                          next);
}

VEXT_FOLD_TARGET inline __m128i fold_lane(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
      next);
}

bool cpu_can_fold() {
  return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

// The CRC register (not inverted) carried over `size` bytes; size is at
// least 128 and a multiple of 16.
VEXT_FOLD_TARGET uint32_t fold_crc32(uint32_t crc, const unsigned char* p, size_t size) {
  const __m256i by_1024 = _mm256_set_epi64x(0x14a7fe880, 0x1e88ef372,   // n = 992, 1056
                                            0x14a7fe880, 0x1e88ef372);
  const __m128i by_128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);      // n = 96, 160
  const __m128i by_64 = _mm_set_epi64x(0, 0x163cd6124);                 // n = 64
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);     // mu, P
  const __m128i low_words = _mm_setr_epi32(~0, 0, ~0, 0);

  __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  __m256i x2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
  __m256i x3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96));
  x0 = _mm256_xor_si256(x0, _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
  for (p += 128, size -= 128; size >= 128; p += 128, size -= 128) {
    x0 = fold_lanes(x0, by_1024, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    x1 = fold_lanes(x1, by_1024, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
    x2 = fold_lanes(x2, by_1024, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)));
    x3 = fold_lanes(x3, by_1024, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96)));
  }
  // The eight 128-bit lanes, in the order of their bytes, into one.
  __m128i r = _mm256_castsi256_si128(x0);
  r = fold_lane(r, by_128, _mm256_extracti128_si256(x0, 1));
  const __m256i rest[3] = {x1, x2, x3};
  for (const __m256i& x : rest) {
    r = fold_lane(r, by_128, _mm256_castsi256_si128(x));
    r = fold_lane(r, by_128, _mm256_extracti128_si256(x, 1));
  }
  for (; size >= 16; p += 16, size -= 16)
    r = fold_lane(r, by_128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  // 128 bits to 64, then Barrett reduction to 32.
  r = _mm_xor_si128(_mm_srli_si128(r, 8), _mm_clmulepi64_si128(r, by_128, 0x10));
  r = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(r, low_words), by_64, 0x00),
                    _mm_srli_si128(r, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(r, low_words), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low_words), barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(r, t), 1));
}
#endif

}  // namespace

uint32_t update_crc32(uint32_t crc, const unsigned char* data, size_t size) {
#if VEXT_CRC32_FOLD
  if (size >= 256 && cpu_can_fold()) {
    const size_t folded = size & ~size_t{15};
    crc = ~fold_crc32(~crc, data, folded);
    data += folded;
    size -= folded;
  }
#endif
  return crc32_of_library(crc, data, size);
}

const char* crc32_implementation() {
#if VEXT_CRC32_FOLD
  const bool folding = cpu_can_fold();
#else
  const bool folding = false;
#endif
#if VEXT_HAVE_LIBDEFLATE
  return folding ? "vpclmulqdq folding, libdeflate" : "libdeflate";
#else
  return folding ? "vpclmulqdq folding, zlib" : "zlib";
#endif
}

#endif  // VEXT_HAVE_ISAL
