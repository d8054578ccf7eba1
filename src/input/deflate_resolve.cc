// deflate_resolve: every symbol becomes a byte by one lookup in a table
// that holds the window and, after it, the 256 byte values: a literal's
// index lands past the window by flipping the marker bit, a marker's
// within it. On text markers and literals mix too finely for a branch
// between them to be guessed. Runs of symbols without a marker are only
// narrowed, which the compiler turns into vector code; runs with markers
// are gathered 16 at a time where the processor has AVX-512, else looked
// up one by one.
//
// Each run is read whole before its bytes are written, so that resolving
// in place (out over the symbols' own memory) is safe: the bytes of a
// run end before the symbols of the next begin.
#include <cstring>

#include "input/deflate_decoder.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VEXT_RESOLVE_GATHER 1
#endif

namespace {

enum : size_t { run = 32 };

// The window, the 256 byte values, and 3 bytes that a 4-byte gather of
// the last value reads past them.
struct lookup_table {
  uint8_t bytes[deflate_window_size + 256 + 3];
};

void fill_lookup(lookup_table* t, const uint8_t window[deflate_window_size]) {
  memcpy(t->bytes, window, deflate_window_size);
  for (unsigned b = 0; b < 256; ++b) t->bytes[deflate_window_size + b] = static_cast<uint8_t>(b);
  memset(t->bytes + deflate_window_size + 256, 0, 3);
}

bool any_marker(const uint16_t in[run]) {
  uint16_t any = 0;
  for (size_t k = 0; k < run; ++k) any |= in[k];
  return (any & window_marker) != 0;
}

void resolve_run(const uint16_t in[run], const lookup_table& t, uint8_t resolved[run]) {
  if (!any_marker(in)) {
    for (size_t k = 0; k < run; ++k) resolved[k] = static_cast<uint8_t>(in[k]);
  } else {
    for (size_t k = 0; k < run; ++k) resolved[k] = t.bytes[in[k] ^ window_marker];
  }
}

void resolve_runs(const uint16_t* symbols, size_t runs, const lookup_table& t, uint8_t* out) {
  for (size_t r = 0; r < runs; ++r) {
    uint16_t in[run];
    memcpy(in, symbols + r * run, sizeof in);
    uint8_t resolved[run];
    resolve_run(in, t, resolved);
    memcpy(out + r * run, resolved, run);
  }
}

#ifdef VEXT_RESOLVE_GATHER
__attribute__((target("avx512f"))) void resolve_runs_gathered(const uint16_t* symbols,
                                                                        size_t runs,
                                                                        const lookup_table& t,
                                                                        uint8_t* out) {
  // The zero-masked forms throughout: the plain ones start from an
  // undefined register, which GCC 12 warns of.
  const __m512i flip = _mm512_set1_epi32(window_marker);
  const __m512i markers = _mm512_set1_epi32(window_marker);
  const __m512i zero = _mm512_setzero_si512();
  for (size_t r = 0; r < runs; ++r) {
    const __m512i first = _mm512_maskz_cvtepu16_epi32(
        0xffff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols + r * run)));
    const __m512i second = _mm512_maskz_cvtepu16_epi32(
        0xffff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols + r * run + 16)));
    __m128i low, high;
    if (_mm512_test_epi32_mask(_mm512_or_si512(first, second), markers) == 0) {
      low = _mm512_maskz_cvtepi32_epi8(0xffff, first);
      high = _mm512_maskz_cvtepi32_epi8(0xffff, second);
    } else {
      low = _mm512_maskz_cvtepi32_epi8(
          0xffff,
          _mm512_mask_i32gather_epi32(zero, 0xffff, _mm512_xor_si512(first, flip), t.bytes, 1));
      high = _mm512_maskz_cvtepi32_epi8(
          0xffff,
          _mm512_mask_i32gather_epi32(zero, 0xffff, _mm512_xor_si512(second, flip), t.bytes, 1));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * run), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * run + 16), high);
  }
}
#endif

}  // namespace

void deflate_resolve(const uint16_t* symbols, size_t count,
                     const uint8_t window[deflate_window_size], uint8_t* out) {
  lookup_table t;
  fill_lookup(&t, window);
  const size_t runs = count / run;
#ifdef VEXT_RESOLVE_GATHER
  if (__builtin_cpu_supports("avx512f"))
    resolve_runs_gathered(symbols, runs, t, out);
  else
    resolve_runs(symbols, runs, t, out);
#else
  resolve_runs(symbols, runs, t, out);
#endif
  for (size_t i = runs * run; i < count; ++i) out[i] = t.bytes[symbols[i] ^ window_marker];
}
