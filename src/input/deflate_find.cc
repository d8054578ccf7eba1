// deflate_find_block: a scan over bit positions that rejects most of them
// on the first bits of the would-be header, and reads the code lengths
// only where the code length code itself is complete.
#include <cstring>

#include "input/deflate_bits.h"
#include "input/deflate_decoder.h"
#include "input/deflate_header.h"

namespace {

// Eight bytes from data[byte] on, zeros past the end.
uint64_t load_padded(const uint8_t* data, size_t size, uint64_t byte) {
  uint64_t word = 0;
  if (byte + 8 <= size) {
    memcpy(&word, data + byte, 8);
  } else {
    for (uint64_t i = byte; i < size; ++i) word |= uint64_t{data[i]} << (8 * (i - byte));
  }
  return word;
}

// The 3-bit code length code lengths, HCLEN + 4 of them, make a complete code.
bool code_length_code_complete(uint64_t lengths, unsigned count) {
  unsigned kraft = 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned length = static_cast<unsigned>(lengths >> (3 * i)) & 7;
    if (length != 0) kraft += 128u >> length;
  }
  return kraft == 128;
}

bool dynamic_header_valid(const uint8_t* data, size_t size, uint64_t bit) {
  deflate_bits b{data, size, 0, 0, 0};
  bits_seek(b, bit + 3);
  dynamic_lengths lengths;
  if (read_dynamic_lengths(b, &lengths) != header_verdict::taken) return false;
  return lengths.litlen_shape == code_shape::complete;
}

bool stored_header_valid(const uint8_t* data, size_t size, uint64_t bit, uint64_t word,
                         unsigned shift) {
  // Zero padding after the three header bits, up to the byte boundary.
  const uint64_t boundary = (bit + 3 + 7) & ~uint64_t{7};
  const unsigned padding = static_cast<unsigned>(boundary - bit - 3);
  if (((word >> (shift + 3)) & ((uint64_t{1} << padding) - 1)) != 0) return false;
  const uint64_t byte = boundary >> 3;
  if (byte + 4 > size) return false;
  const uint8_t* p = data + byte;
  return (p[0] ^ p[2]) == 0xff && (p[1] ^ p[3]) == 0xff;
}

}  // namespace

uint64_t deflate_find_block(const uint8_t* data, size_t size, uint64_t from_bit,
                            uint64_t limit_bit) {
  const uint64_t end = uint64_t{size} * 8;
  if (limit_bit > end) limit_bit = end;
  for (uint64_t bit = from_bit; bit < limit_bit;) {
    // One load serves the eight positions of a byte.
    const uint64_t byte = bit >> 3;
    const uint64_t word = load_padded(data, size, byte);
    for (unsigned shift = static_cast<unsigned>(bit & 7); shift < 8 && bit < limit_bit;
         ++shift, ++bit) {
      const uint64_t head = word >> shift;
      const unsigned type = static_cast<unsigned>(head & 7);
      if (type == 4) {
        if (((head >> 3) & 31) > 29 || ((head >> 8) & 31) > 29) continue;
        const unsigned code_length_count = static_cast<unsigned>((head >> 13) & 15) + 4;
        // The lengths begin at bit 17 of the header; one load from there
        // holds at least the 57 bits of 19 lengths.
        const uint64_t at = bit + 17;
        const uint64_t lengths = load_padded(data, size, at >> 3) >> (at & 7);
        if (!code_length_code_complete(lengths, code_length_count)) continue;
        if (dynamic_header_valid(data, size, bit)) return bit;
      } else if (type == 0) {
        if (stored_header_valid(data, size, bit, word, shift)) return bit;
      }
    }
  }
  return UINT64_MAX;
}
