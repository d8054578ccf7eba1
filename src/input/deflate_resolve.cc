// deflate_resolve: most runs of symbols hold no marker, so they are
// narrowed a run at a time, which the compiler turns into vector code;
// only runs with markers look each symbol up.

#include "input/deflate_decoder.h"

void deflate_resolve(const uint16_t* symbols, size_t count,
                     const uint8_t window[deflate_window_size], uint8_t* out) {
  enum : size_t { run = 32 };
  size_t i = 0;
  for (; i + run <= count; i += run) {
    uint16_t any = 0;
    for (size_t k = 0; k < run; ++k) any |= symbols[i + k];
    if ((any & window_marker) == 0) {
      for (size_t k = 0; k < run; ++k) out[i + k] = static_cast<uint8_t>(symbols[i + k]);
    } else {
      // Without a branch: on text, markers and literals mix too finely
      // for one to be guessed. Both bytes are read, a mask keeps one.
      for (size_t k = 0; k < run; ++k) {
        const uint16_t symbol = symbols[i + k];
        const uint8_t literal = static_cast<uint8_t>(symbol);
        const uint8_t from_window = window[symbol & (deflate_window_size - 1)];
        const uint8_t keep_window = static_cast<uint8_t>(0u - (symbol >> 15));
        out[i + k] = literal ^ ((literal ^ from_window) & keep_window);
      }
    }
  }
  for (; i < count; ++i) {
    const uint16_t symbol = symbols[i];
    out[i] = symbol & window_marker ? window[symbol & (deflate_window_size - 1)]
                                    : static_cast<uint8_t>(symbol);
  }
}
