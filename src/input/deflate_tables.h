// The Huffman decoding tables of the deflate decoder (deflate_decoder.h)
// and the checks on code lengths that decide whether a code is taken.
//
// A table is indexed by the next bits of the input, lowest bit first. An
// entry holds, in one 32-bit word, what the decoder needs without further
// lookups: the bits to consume (the code's and its extra bits'), the code's
// own length, what kind of symbol it is, and a value (a literal byte, a
// length or distance base, or where a second-level table starts). Codes
// longer than the first level continue in a second-level table.
#ifndef VEXT_INPUT_DEFLATE_TABLES_H_
#define VEXT_INPUT_DEFLATE_TABLES_H_

#include <cstddef>
#include <cstdint>

enum : unsigned {
  litlen_table_bits = 11,
  distance_table_bits = 8,
  code_length_table_bits = 7,  // the longest code length code
  max_code_length = 15,
  litlen_symbols = 288,   // 286 and 287 only in fixed blocks, where they are refused
  distance_symbols = 32,  // 30 and 31 likewise
  code_length_symbols = 19,
};

// Enough room for any code that passes deflate_code_check with its first
// level, second levels included (the bounds zlib's `enough` program gives).
enum : size_t {
  litlen_table_size = 2342,
  distance_table_size = 402,
  code_length_table_size = 1u << code_length_table_bits,
};

// Entry layout. Bits 5 to 7 stay zero: the decoder subtracts whole entries
// from a bit count of which only the low byte counts.
enum : uint32_t {
  entry_bits_mask = 0x1f,       // bits to consume; in a link, the subtable's index bits
  entry_code_length_shift = 8,  // the code's own length (extra bits follow it)
  entry_invalid = 1u << 12,     // no symbol has this code, or the symbol is refused
  entry_end_of_block = 1u << 13,
  entry_link = 1u << 14,  // the code goes on in the subtable at `value`
  entry_literal = 1u << 15,
  entry_value_shift = 16,
  entry_special = entry_invalid | entry_end_of_block | entry_link,
};

enum class deflate_code_kind { litlen, distance, code_length };

enum class code_shape {
  complete,
  single,  // one code of length 1: taken for litlen and distance codes
  empty,   // no code at all: taken for the distance code only
  bad,     // over-subscribed, or incomplete otherwise
};

// What shape the code with lengths[0..count) has.
code_shape deflate_code_check(const uint8_t* lengths, unsigned count);

// Fills `table` for the code with lengths[0..count), whose shape must not
// be bad. Codes no symbol has decode as entry_invalid.
void deflate_build_table(deflate_code_kind kind, const uint8_t* lengths, unsigned count,
                         uint32_t* table);

// The first-level bits of each kind's table.
unsigned deflate_table_bits(deflate_code_kind kind);

// The fixed block's tables, built once by the caller.
void deflate_build_fixed_tables(uint32_t* litlen_table, uint32_t* distance_table);

#endif  // VEXT_INPUT_DEFLATE_TABLES_H_
