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

// What four 3-bit code length code lengths add to the Kraft sum, in 128ths.
struct kraft_of_four {
  uint16_t sum[1 << 12];
  constexpr kraft_of_four() : sum() {
    for (unsigned i = 0; i < (1u << 12); ++i)
      for (unsigned k = 0; k < 4; ++k) {
        const unsigned length = i >> (3 * k) & 7;
        if (length != 0) sum[i] = static_cast<uint16_t>(sum[i] + (128u >> length));
      }
  }
};
constexpr kraft_of_four kraft{};

// Whether the first 13 bits of a header are those of a non-final dynamic
// block with HLIT <= 286 and HDIST <= 30.
struct dynamic_starts {
  bool valid[1 << 13];
  constexpr dynamic_starts() : valid() {
    for (unsigned i = 0; i < (1u << 13); ++i)
      valid[i] = (i & 7) == 4 && (i >> 3 & 31) <= 29 && (i >> 8 & 31) <= 29;
  }
};
constexpr dynamic_starts dynamic_start{};

// The 3-bit code length code lengths, HCLEN + 4 of them, make a complete code.
bool code_length_code_complete(uint64_t lengths, unsigned count) {
  lengths &= (uint64_t{1} << (3 * count)) - 1;
  const unsigned sum = kraft.sum[lengths & 0xfff] + kraft.sum[lengths >> 12 & 0xfff] +
                       kraft.sum[lengths >> 24 & 0xfff] + kraft.sum[lengths >> 36 & 0xfff] +
                       kraft.sum[lengths >> 48 & 0xfff];
  return sum == 128;
}

bool dynamic_header_valid(const uint8_t* data, size_t size, uint64_t bit) {
  deflate_bits b{data, size, 0, 0, 0};
  bits_seek(b, bit + 3);
  dynamic_lengths lengths;
  if (read_dynamic_lengths(b, &lengths) != header_verdict::taken) return false;
  return lengths.litlen_shape == code_shape::complete;
}

// The header bits and padding are known to be zero: LEN == ~NLEN.
bool stored_header_valid(const uint8_t* data, size_t size, uint64_t bit) {
  const uint64_t boundary = (bit + 3 + 7) & ~uint64_t{7};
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
  for (uint64_t bit = from_bit & ~uint64_t{7}; bit < limit_bit; bit += 8) {
    // One load serves the eight positions of a byte. Which of them pass
    // the first tests is worked out without a branch, as about one in
    // five does and no branch could guess which.
    const uint64_t byte = bit >> 3;
    const uint64_t word = load_padded(data, size, byte);
    unsigned dynamic = 0, stored = 0;
    for (unsigned shift = 0; shift < 8; ++shift) {
      const uint64_t head = word >> shift;
      dynamic |= unsigned{dynamic_start.valid[head & 0x1fff]} << shift;
      // A stored header: BTYPE 00, BFINAL 0 and zero padding, all the bits
      // from it to the byte boundary after its three.
      const unsigned zeros = shift <= 5 ? 8 - shift : 16 - shift;
      stored |= unsigned{(head & ((uint64_t{1} << zeros) - 1)) == 0} << shift;
    }
    unsigned candidates = dynamic | stored;
    if (bit < from_bit) candidates &= ~0u << (from_bit - bit);
    if (limit_bit - bit < 8) candidates &= (1u << (limit_bit - bit)) - 1;
    for (; candidates != 0; candidates &= candidates - 1) {
      const unsigned shift = static_cast<unsigned>(__builtin_ctz(candidates));
      const uint64_t at_bit = bit + shift;
      if (dynamic >> shift & 1) {
        const uint64_t head = word >> shift;
        const unsigned code_length_count = static_cast<unsigned>((head >> 13) & 15) + 4;
        // The lengths begin at bit 17 of the header; one load from there
        // holds at least the 57 bits of 19 lengths.
        const uint64_t at = at_bit + 17;
        const uint64_t lengths = load_padded(data, size, at >> 3) >> (at & 7);
        if (!code_length_code_complete(lengths, code_length_count)) continue;
        if (dynamic_header_valid(data, size, at_bit)) return at_bit;
      } else if (stored_header_valid(data, size, at_bit)) {
        return at_bit;
      }
    }
  }
  return UINT64_MAX;
}
