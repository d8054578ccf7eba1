// The deflate decoder's bit cursor over data[0..size): a 64-bit buffer,
// lowest bit first, refilled eight bytes at a time while eight bytes
// remain and a byte at a time near the end. Past the end it reads zero
// bits and counts them, so that a decoder can go on without a check per
// bit and ask afterwards whether it ran past the end (bits_past_end).
#ifndef VEXT_INPUT_DEFLATE_BITS_H_
#define VEXT_INPUT_DEFLATE_BITS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

struct deflate_bits {
  const uint8_t* data;
  size_t size;
  size_t pos;      // the next byte to load; may pass size by the zeros read
  uint64_t buf;    // `count` bits, and above them perhaps the next bytes again
  unsigned count;  // valid bits in buf
};

inline uint64_t bits_position(const deflate_bits& b) { return uint64_t{b.pos} * 8 - b.count; }

// True when consuming `more` bits from here would pass the end of data.
inline bool bits_past_end(const deflate_bits& b, unsigned more) {
  return bits_position(b) + more > uint64_t{b.size} * 8;
}

// Leaves at least 56 valid bits. Only while b.pos + 8 <= b.size.
inline void bits_refill_word(deflate_bits& b) {
  uint64_t word;
  memcpy(&word, b.data + b.pos, 8);
  b.buf |= word << b.count;
  b.pos += (63 - b.count) >> 3;
  b.count |= 56;
}

// Leaves at least 56 valid bits, zeros past the end.
inline void bits_refill(deflate_bits& b) {
  if (b.pos + 8 <= b.size) {
    bits_refill_word(b);
    return;
  }
  while (b.count <= 56) {
    const uint64_t byte = b.pos < b.size ? b.data[b.pos] : 0;
    b.buf |= byte << b.count;
    b.pos++;
    b.count += 8;
  }
}

inline uint32_t bits_peek(const deflate_bits& b, unsigned n) {
  return static_cast<uint32_t>(b.buf & ((uint64_t{1} << n) - 1));
}

inline void bits_drop(deflate_bits& b, unsigned n) {
  b.buf >>= n;
  b.count -= n;
}

// Stands the cursor at bit `bit`.
inline void bits_seek(deflate_bits& b, uint64_t bit) {
  b.pos = static_cast<size_t>(bit >> 3);
  b.buf = 0;
  b.count = 0;
  bits_refill(b);
  bits_drop(b, static_cast<unsigned>(bit & 7));
}

#endif  // VEXT_INPUT_DEFLATE_BITS_H_
