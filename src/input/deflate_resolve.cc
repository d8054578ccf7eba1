// deflate_resolve: every symbol becomes a byte by one lookup in a table
// that holds the window and, after it, the 256 byte values: a literal's
// index lands past the window by flipping the marker bit, a marker's
// within it. On text markers and literals mix too finely for a branch
// between them to be guessed. Runs of symbols without a marker are only
// narrowed, which the compiler turns into vector code.
//
// Each run is read whole before its bytes are written, so that resolving
// in place (out over the symbols' own memory) is safe: the bytes of a
// run end before the symbols of the next begin.
#include <cstring>

#include "input/deflate_decoder.h"

void deflate_resolve(const uint16_t* symbols, size_t count,
                     const uint8_t window[deflate_window_size], uint8_t* out) {
  uint8_t bytes[deflate_window_size + 256];
  memcpy(bytes, window, deflate_window_size);
  for (unsigned b = 0; b < 256; ++b) bytes[deflate_window_size + b] = static_cast<uint8_t>(b);
  enum : size_t { run = 32 };
  size_t i = 0;
  for (; i + run <= count; i += run) {
    uint16_t in[run];
    memcpy(in, symbols + i, sizeof in);
    uint16_t any = 0;
    for (size_t k = 0; k < run; ++k) any |= in[k];
    uint8_t resolved[run];
    if ((any & window_marker) == 0) {
      for (size_t k = 0; k < run; ++k) resolved[k] = static_cast<uint8_t>(in[k]);
    } else {
      for (size_t k = 0; k < run; ++k) resolved[k] = bytes[in[k] ^ window_marker];
    }
    memcpy(out + i, resolved, run);
  }
  for (; i < count; ++i) out[i] = bytes[symbols[i] ^ window_marker];
}
