/*
 * Decodes in two stages. The fixed-width counts and the 3-bit lengths give a small Huffman table,
 * and that table then expands the run-length coded lengths of both codes into one array, which is
 * split at litlen_count for the final checks. Every refusal before that array is full goes through
 * refuse, so running out of data is told apart from a malformed header.
 */
#include "input/deflate_header.h"

namespace {

// The order the code length code's lengths come in.
const uint8_t code_length_order[code_length_symbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

header_verdict refuse(const deflate_bits& b) {
  return bits_past_end(b, 0) ? header_verdict::past_end : header_verdict::refused;
}

}  // namespace

header_verdict read_dynamic_lengths(deflate_bits& b, dynamic_lengths* out) {
  bits_refill(b);
  // Each peek starts at the same bit, so the shifts strip the earlier fields and one drop consumes
  // all 14 bits. A last field of 15 gives 19 lengths, exactly the size of code_length_order.
  const unsigned litlen_count = bits_peek(b, 5) + 257;
  const unsigned distance_count = (bits_peek(b, 10) >> 5) + 1;
  const unsigned code_length_count = (bits_peek(b, 14) >> 10) + 4;
  bits_drop(b, 14);
  if (litlen_count > 286 || distance_count > 30) return refuse(b);

  // Symbols whose lengths are not sent keep 0, which means no code.
  uint8_t code_lengths[code_length_symbols] = {0};
  for (unsigned i = 0; i < code_length_count; ++i) {
    if (b.count < 3) bits_refill(b);
    code_lengths[code_length_order[i]] = static_cast<uint8_t>(bits_peek(b, 3));
    bits_drop(b, 3);
  }
  // Completeness also guarantees that the build below fills every slot of the uninitialized table.
  if (deflate_code_check(code_lengths, code_length_symbols) != code_shape::complete)
    return refuse(b);
  uint32_t table[code_length_table_size];
  deflate_build_table(deflate_code_kind::code_length, code_lengths, code_length_symbols, table);

  const unsigned total = litlen_count + distance_count;
  uint8_t* lengths = out->lengths;
  for (unsigned n = 0; n < total;) {
    // Covers a code of up to 7 bits and the 7 extra bits of the longest repeat.
    if (b.count < code_length_table_bits + 7) bits_refill(b);
    const uint32_t entry = table[bits_peek(b, code_length_table_bits)];
    bits_drop(b, entry & entry_bits_mask);
    const unsigned symbol = entry >> entry_value_shift;
    if (symbol < 16) {
      lengths[n++] = static_cast<uint8_t>(symbol);
      continue;
    }
    unsigned repeat;
    uint8_t value = 0;
    if (symbol == 16) {
      if (n == 0) return refuse(b);
      value = lengths[n - 1];
      repeat = 3 + bits_peek(b, 2);
      bits_drop(b, 2);
    } else if (symbol == 17) {
      repeat = 3 + bits_peek(b, 3);
      bits_drop(b, 3);
    } else {
      repeat = 11 + bits_peek(b, 7);
      bits_drop(b, 7);
    }
    // Keeps writes inside out->lengths. A repeat may cross from literal/length into distance
    // lengths, since both are one sequence.
    if (n + repeat > total) return refuse(b);
    for (unsigned i = 0; i < repeat; ++i) lengths[n++] = value;
  }
  if (bits_past_end(b, 0)) return header_verdict::past_end;

  out->litlen_count = litlen_count;
  out->distance_count = distance_count;
  // The shapes are still unset on this return, so they mean something only after taken.
  if (lengths[256] == 0) return header_verdict::refused;
  out->litlen_shape = deflate_code_check(lengths, litlen_count);
  out->distance_shape = deflate_code_check(lengths + litlen_count, distance_count);
  if (out->litlen_shape == code_shape::bad || out->litlen_shape == code_shape::empty ||
      out->distance_shape == code_shape::bad)
    return header_verdict::refused;
  return header_verdict::taken;
}
