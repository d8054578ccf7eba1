// deflate_find_block: a scan over bit positions that rejects most of them
// on the first bits of the would-be header, and reads the code lengths
// only where the code length code itself is complete.
//
// The first tests run on a word at a time with bit operations, for 48
// positions at once; the code length code's test runs on each position
// left without a branch on its outcome. Only positions that pass both are
// branched to, rarely enough that the branch is guessed right.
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

enum : unsigned { window_positions = 48 };

// Of positions 0..47 of `word`, those where a non-final dynamic header
// with HLIT <= 286 and HDIST <= 30 could begin: BFINAL 0, BTYPE 10, and
// neither HLIT nor HDIST 30 or 31 (their high four bits all ones).
uint64_t dynamic_starts(uint64_t word) {
  const uint64_t zero = ~word;
  const uint64_t type = zero & zero >> 1 & word >> 2;
  const uint64_t hlit_high = word >> 4 & word >> 5 & word >> 6 & word >> 7;
  const uint64_t hdist_high = word >> 9 & word >> 10 & word >> 11 & word >> 12;
  return type & ~(hlit_high | hdist_high) & ((uint64_t{1} << window_positions) - 1);
}

// Of positions 0..47 of `word`, those where a stored header could begin:
// zero bits from there to the byte boundary after its three bits.
uint64_t stored_starts(uint64_t word) {
  // Each byte's highest one bit smeared down: a position's bit is clear
  // when it and all above it in its byte are zero.
  uint64_t smeared = word;
  smeared |= smeared >> 1 & 0x7f7f7f7f7f7f7f7f;
  smeared |= smeared >> 2 & 0x3f3f3f3f3f3f3f3f;
  smeared |= smeared >> 4 & 0x0f0f0f0f0f0f0f0f;
  const uint64_t to_byte_end = ~smeared;
  // Positions 6 and 7 of a byte need the next byte zero too.
  const uint64_t next_zero = to_byte_end >> 8 & 0x0101010101010101;
  const uint64_t reach = 0x3f3f3f3f3f3f3f3f | next_zero * 0xc0;
  return to_byte_end & reach & ((uint64_t{1} << window_positions) - 1);
}

// Of the dynamic starts, those whose code length code is complete.
uint64_t complete_code_length_codes(const uint8_t* data, size_t size, uint64_t bit,
                                    uint64_t word, uint64_t starts) {
  uint64_t complete = 0;
  for (; starts != 0; starts &= starts - 1) {
    const unsigned shift = static_cast<unsigned>(__builtin_ctzll(starts));
    const unsigned code_length_count = static_cast<unsigned>(word >> (shift + 13) & 15) + 4;
    // The lengths begin at bit 17 of the header; one load from there
    // holds at least the 57 bits of 19 lengths.
    const uint64_t at = bit + shift + 17;
    const uint64_t lengths = load_padded(data, size, at >> 3) >> (at & 7);
    complete |= uint64_t{code_length_code_complete(lengths, code_length_count)} << shift;
  }
  return complete;
}

}  // namespace

uint64_t deflate_find_block(const uint8_t* data, size_t size, uint64_t from_bit,
                            uint64_t limit_bit) {
  const uint64_t end = uint64_t{size} * 8;
  if (limit_bit > end) limit_bit = end;
  for (uint64_t bit = from_bit & ~uint64_t{7}; bit < limit_bit; bit += window_positions) {
    const uint64_t word = load_padded(data, size, bit >> 3);
    const uint64_t dynamic = dynamic_starts(word);
    const uint64_t stored = stored_starts(word);
    uint64_t candidates = complete_code_length_codes(data, size, bit, word, dynamic) | stored;
    if (bit < from_bit) candidates &= ~uint64_t{0} << (from_bit - bit);
    if (limit_bit - bit < window_positions)
      candidates &= (uint64_t{1} << (limit_bit - bit)) - 1;
    for (; candidates != 0; candidates &= candidates - 1) {
      const unsigned shift = static_cast<unsigned>(__builtin_ctzll(candidates));
      const uint64_t at_bit = bit + shift;
      if (dynamic >> shift & 1) {
        if (dynamic_header_valid(data, size, at_bit)) return at_bit;
      } else if (stored_header_valid(data, size, at_bit)) {
        return at_bit;
      }
    }
  }
  return UINT64_MAX;
}
