/*
 * Turns lists of code lengths into lookup tables. deflate_code_check classifies the lengths, and
 * deflate_build_table relies on that having ruled out bad ones: it sorts the symbols, numbers
 * their codes canonically, reverses each code to match the input's bit order and copies its entry
 * into every slot that begins with it. Codes longer than the first level go into subtables
 * appended after it, reached through link entries.
 */
#include "input/deflate_tables.h"

namespace {

// Indexed by symbol - 257. Symbol 284 has base 227 and 5 extra bits, while 285 stands for 258
// alone.
const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The low bits hold the total to consume, at most 15 + 13 = 28, which fits entry_bits_mask. Base
// 11 with a 7-bit code and 1 extra bit stores 11, 7 and 8.
uint32_t value_entry(unsigned value, unsigned code_length, unsigned extra) {
  return value << entry_value_shift | code_length << entry_code_length_shift |
         (code_length + extra);
}

uint32_t symbol_entry(deflate_code_kind kind, unsigned symbol, unsigned code_length) {
  switch (kind) {
    case deflate_code_kind::litlen:
      if (symbol < 256) return entry_literal | value_entry(symbol, code_length, 0);
      if (symbol == 256) return entry_end_of_block | value_entry(0, code_length, 0);
      if (symbol < 286)
        return value_entry(length_base[symbol - 257], code_length, length_extra[symbol - 257]);
      return entry_invalid | value_entry(0, code_length, 0);
    case deflate_code_kind::distance:
      if (symbol < 30)
        return value_entry(distance_base[symbol], code_length, distance_extra[symbol]);
      return entry_invalid | value_entry(0, code_length, 0);
    case deflate_code_kind::code_length:
      break;
  }
  return value_entry(symbol, code_length, 0);
}

// Huffman codes arrive highest bit first, but the table index takes the first input bit as its
// lowest. Code 110 becomes 011, index 3.
unsigned reverse_bits(unsigned code, unsigned length) {
  unsigned reversed = 0;
  for (unsigned i = 0; i < length; ++i) reversed = reversed << 1 | (code >> i & 1);
  return reversed;
}

}  // namespace

code_shape deflate_code_check(const uint8_t* lengths, unsigned count) {
  unsigned counts[max_code_length + 1] = {0};
  for (unsigned i = 0; i < count; ++i) counts[lengths[i]]++;
  // left is the number of codes still free at the current length. Lengths 1, 2, 2 give 2 - 1 = 1,
  // then 2 - 2 = 0, which is complete; three codes of length 1 give -1, over-subscribed.
  int left = 1;
  unsigned codes = 0;
  for (unsigned length = 1; length <= max_code_length; ++length) {
    left = left * 2 - static_cast<int>(counts[length]);
    if (left < 0) return code_shape::bad;
    codes += counts[length];
  }
  if (left == 0) return code_shape::complete;
  if (codes == 0) return code_shape::empty;
  if (codes == 1 && counts[1] == 1) return code_shape::single;
  return code_shape::bad;
}

unsigned deflate_table_bits(deflate_code_kind kind) {
  switch (kind) {
    case deflate_code_kind::litlen:
      return litlen_table_bits;
    case deflate_code_kind::distance:
      return distance_table_bits;
    case deflate_code_kind::code_length:
      break;
  }
  return code_length_table_bits;
}

void deflate_build_table(deflate_code_kind kind, const uint8_t* lengths, unsigned count,
                         uint32_t* table) {
  const unsigned root = deflate_table_bits(kind);
  const size_t root_size = size_t{1} << root;
  unsigned counts[max_code_length + 1] = {0};
  for (unsigned i = 0; i < count; ++i) counts[lengths[i]]++;
  // Symbols without a code must not count, or the first code of length 1 would not be 0.
  counts[0] = 0;

  // Symbols in canonical order: by length, then by value.
  unsigned offsets[max_code_length + 2] = {0};
  for (unsigned length = 1; length <= max_code_length; ++length)
    offsets[length + 1] = offsets[length] + counts[length];
  uint16_t sorted[litlen_symbols];
  unsigned longest = 0;
  for (unsigned symbol = 0; symbol < count; ++symbol)
    if (lengths[symbol] != 0) {
      // Advances offsets[length] to the end of that length's symbols, which is where the next
      // length starts. The placing loop below depends on this shift.
      sorted[offsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
      if (lengths[symbol] > longest) longest = lengths[symbol];
    }
  unsigned next_code[max_code_length + 1] = {0};
  // For lengths 2, 1, 2 the first code of length 1 is 0 and the first of length 2 is (0 + 1) << 1
  // = 2, so the codes are 10, 0 and 11.
  for (unsigned length = 1, code = 0; length <= max_code_length; ++length) {
    code = (code + counts[length - 1]) << 1;
    next_code[length] = code;
  }

  // An incomplete code (at most one code of length 1) leaves room that no
  // symbol fills: it decodes as invalid. A complete one fills it all.
  if (offsets[max_code_length + 1] < 2) {
    const uint32_t invalid = entry_invalid | 1u;
    for (size_t i = 0; i < root_size; ++i) table[i] = invalid;
  }

  unsigned remaining[max_code_length + 1];
  for (unsigned length = 0; length <= max_code_length; ++length) remaining[length] = counts[length];
  size_t next_subtable = root_size;
  size_t subtable = 0;
  unsigned subtable_bits = 0;
  // No prefix can equal this, so the first long code opens a subtable. Canonical order keeps codes
  // with the same prefix together, so remembering one prefix is enough.
  unsigned current_prefix = ~0u;
  for (unsigned length = 1; length <= max_code_length; ++length) {
    const unsigned first = length == 1 ? 0 : offsets[length - 1];
    for (unsigned k = first; k < offsets[length]; ++k) {
      const unsigned symbol = sorted[k];
      const unsigned reversed = reverse_bits(next_code[length]++, length);
      const uint32_t entry = symbol_entry(kind, symbol, length);
      if (length <= root) {
        // The bits above the code may be anything, so a 3-bit code with index 3 fills 3, 11, 19
        // and so on.
        for (size_t i = reversed; i < root_size; i += size_t{1} << length) table[i] = entry;
      } else {
        const unsigned prefix = reversed & (root_size - 1);
        if (prefix != current_prefix) {
          // As many index bits as the codes under this prefix need.
          subtable_bits = length - root;
          // Widens until the codes left fill the subtable or the longest length is reached. With
          // an 11-bit root, a first code of 13 bits starts at 4 slots; if two such codes remain, 2
          // slots are left over, doubled to 4 at 14 bits.
          int left = 1 << subtable_bits;
          while (subtable_bits + root < longest) {
            left -= static_cast<int>(remaining[subtable_bits + root]);
            if (left <= 0) break;
            subtable_bits++;
            left <<= 1;
          }
          subtable = next_subtable;
          next_subtable += size_t{1} << subtable_bits;
          current_prefix = prefix;
          table[prefix] =
              entry_link | static_cast<uint32_t>(subtable) << entry_value_shift | subtable_bits;
        }
        // The index drops the root bits, but the entry's length still includes them.
        for (size_t i = reversed >> root; i < (size_t{1} << subtable_bits);
             i += size_t{1} << (length - root))
          table[subtable + i] = entry;
      }
      // Comes after the sizing above, which must count the current code too.
      remaining[length]--;
    }
  }
}

// All 288 and 32 symbols are included because only then are both codes complete and every slot
// filled. With no code over 9 bits for literals and lengths or 5 for distances, neither table
// needs subtables.
void deflate_build_fixed_tables(uint32_t* litlen_table, uint32_t* distance_table) {
  uint8_t lengths[litlen_symbols];
  for (unsigned i = 0; i < litlen_symbols; ++i)
    lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  deflate_build_table(deflate_code_kind::litlen, lengths, litlen_symbols, litlen_table);
  for (unsigned i = 0; i < distance_symbols; ++i) lengths[i] = 5;
  deflate_build_table(deflate_code_kind::distance, lengths, distance_symbols, distance_table);
}
