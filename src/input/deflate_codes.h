// The inner loop of the deflate decoder (deflate_decoder.cc): a Huffman
// block's codes turned into literals and matches, in bytes or in 16-bit
// symbols. The caller keeps the history and says how much of it there is.
//
// Where the data and the output leave room, a fast loop reads whole words
// and copies matches a word at a time, writing a little past a match's
// end; near either end a careful loop takes one symbol at a time, checks
// it against both ends and cuts a match that does not fit, to be finished
// by the next call.
#ifndef VEXT_INPUT_DEFLATE_CODES_H_
#define VEXT_INPUT_DEFLATE_CODES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "input/deflate_bits.h"
#include "input/deflate_tables.h"

// Where a Huffman block's decoding stands.
struct deflate_codes_state {
  deflate_bits in;
  const uint32_t* litlen;  // the block's tables
  const uint32_t* distance;
  uint32_t match_left;  // of a match cut short by full output
  uint32_t match_distance;
};

enum class codes_end { block_end, output_full, refused, input_short };

// Room the fast loop keeps ahead of it in the output, in symbols: the
// longest match, and what a copy may write past its end.
enum : size_t { fast_output_room = 258 + 16 };
// Input the fast loop keeps ahead of it: two word refills.
enum : size_t { fast_input_room = 16 };

// Copies a match whose end is within out[0..capacity) plus the fast room:
// 16 symbols a step where the source lies 16 symbols or more back, else
// words where it lies 8 bytes or more back; either may write up to 15
// symbols past the match.
template <typename T>
inline void copy_match_fast(T* to, size_t distance, size_t length) {
  const T* from = to - distance;
  if (distance >= 16) {
    // One step for most matches, in symbols as in bytes.
    T* const end = to + length;
    do {
      memcpy(to, from, 16 * sizeof(T));
      to += 16;
      from += 16;
    } while (to < end);
  } else if (distance * sizeof(T) >= 8) {
    T* const end = to + length;
    const size_t step = 8 / sizeof(T);
    do {
      memcpy(to, from, 8);
      memcpy(to + step, from + step, 8);
      to += 2 * step;
      from += 2 * step;
    } while (to < end);
  } else if (distance == 1) {
    const T value = *from;
    for (size_t i = 0; i < length; ++i) to[i] = value;
  } else {
    for (size_t i = 0; i < length; ++i) to[i] = from[i];
  }
}

// Copies exactly `length` of a match, the part before this call's output
// from the history.
template <typename T>
inline void copy_match_exact(T* out, size_t pos, size_t distance, size_t length,
                             const T* history_end) {
  if (distance > pos) {
    const size_t back = distance - pos;
    const size_t part = back < length ? back : length;
    memcpy(out + pos, history_end - back, part * sizeof(T));
    pos += part;
    length -= part;
  }
  for (size_t i = 0; i < length; ++i) out[pos + i] = out[pos + i - distance];
}

inline uint32_t extra_value(uint64_t buf, uint32_t entry) {
  const unsigned bits = entry & entry_bits_mask;
  return static_cast<uint32_t>((buf & ((uint64_t{1} << bits) - 1)) >>
                               (entry >> entry_code_length_shift & 0xf));
}

// The fast loop's own bit cursor: `left` keeps the valid bit count in its
// low byte only, so that an entry is subtracted whole (its bits above the
// low five, which are zero up to bit 7, only carry garbage upwards).
struct fast_bits {
  uint64_t buf;
  uint32_t left;
  const uint8_t* ip;
};

inline void fast_refill(fast_bits& f) {
  uint64_t word;
  memcpy(&word, f.ip, 8);
  f.buf |= word << static_cast<uint8_t>(f.left);
  f.ip += 7 - ((static_cast<uint8_t>(f.left) >> 3) & 7);
  f.left |= 56;
}

inline void fast_drop(fast_bits& f, uint32_t entry) {
  f.buf >>= static_cast<uint8_t>(entry);
  f.left -= entry;
}

inline deflate_bits fast_bits_back(const fast_bits& f, deflate_bits b) {
  b.buf = f.buf;
  b.count = static_cast<uint8_t>(f.left);
  b.pos = static_cast<size_t>(f.ip - b.data);
  return b;
}

// Decodes the codes of a Huffman block into out from *pos_io on, where
// the history_length symbols before out[0] end at history_end. Stops at
// the end of the block, when out[0..capacity) is full (perhaps mid-match),
// at a code that is refused or a distance that reaches before the
// history, or where the data end.
template <typename T>
codes_end decode_codes(deflate_codes_state* state, T* out, size_t capacity, size_t* pos_io,
                       const T* history_end, size_t history_length) {
  size_t pos = *pos_io;

  if (state->match_left > 0) {
    const size_t room = capacity - pos;
    const size_t part = state->match_left < room ? state->match_left : room;
    copy_match_exact(out, pos, state->match_distance, part, history_end);
    pos += part;
    state->match_left -= static_cast<uint32_t>(part);
    if (state->match_left > 0) {
      *pos_io = pos;
      return codes_end::output_full;
    }
  }

  const uint32_t* const litlen = state->litlen;
  const uint32_t* const distance_table = state->distance;
  const uint64_t litlen_mask = (1u << litlen_table_bits) - 1;
  const uint64_t distance_mask = (1u << distance_table_bits) - 1;
  deflate_bits b = state->in;
  codes_end result = codes_end::block_end;

  // The fast loop: whole words of input and room for a whole match. Each
  // round begins with the next entry looked up, so that the lookup after
  // a match overlaps its copy.
  const uint8_t* const input_end = b.data + b.size;
  if (b.pos + fast_input_room <= b.size && capacity - pos >= fast_output_room) {
    fast_bits f{b.buf, b.count, b.data + b.pos};
    fast_refill(f);
    uint32_t entry = litlen[f.buf & litlen_mask];
    do {
      if (entry & entry_literal) {
        // 56 bits hold three literal codes.
        fast_drop(f, entry);
        out[pos++] = static_cast<T>(entry >> entry_value_shift);
        entry = litlen[f.buf & litlen_mask];
        if (entry & entry_literal) {
          fast_drop(f, entry);
          out[pos++] = static_cast<T>(entry >> entry_value_shift);
          entry = litlen[f.buf & litlen_mask];
          if (entry & entry_literal) {
            fast_drop(f, entry);
            out[pos++] = static_cast<T>(entry >> entry_value_shift);
            fast_refill(f);
            entry = litlen[f.buf & litlen_mask];
            continue;
          }
        }
        fast_refill(f);
      }
      if (entry & entry_special) {
        if (entry & entry_link) {
          entry = litlen[(entry >> entry_value_shift) +
                         ((f.buf >> litlen_table_bits) & ((1u << (entry & entry_bits_mask)) - 1))];
          if (entry & entry_literal) {
            fast_drop(f, entry);
            out[pos++] = static_cast<T>(entry >> entry_value_shift);
            fast_refill(f);
            entry = litlen[f.buf & litlen_mask];
            continue;
          }
        }
        if (entry & entry_end_of_block) {
          fast_drop(f, entry);
          state->in = fast_bits_back(f, b);
          *pos_io = pos;
          return codes_end::block_end;
        }
        if (entry & entry_invalid) {
          result = codes_end::refused;
          b = fast_bits_back(f, b);
          goto done;
        }
      }
      {
        const uint32_t length = (entry >> entry_value_shift) + extra_value(f.buf, entry);
        fast_drop(f, entry);
        entry = distance_table[f.buf & distance_mask];
        if (entry & entry_special) {
          if (entry & entry_link)
            entry = distance_table[(entry >> entry_value_shift) +
                                   ((f.buf >> distance_table_bits) &
                                    ((1u << (entry & entry_bits_mask)) - 1))];
          if (entry & entry_invalid) {
            result = codes_end::refused;
            b = fast_bits_back(f, b);
            goto done;
          }
        }
        const uint32_t distance = (entry >> entry_value_shift) + extra_value(f.buf, entry);
        fast_drop(f, entry);
        if (distance > pos + history_length) {
          result = codes_end::refused;
          b = fast_bits_back(f, b);
          goto done;
        }
        fast_refill(f);
        entry = litlen[f.buf & litlen_mask];
        if (distance <= pos)
          copy_match_fast(out + pos, distance, length);
        else
          copy_match_exact(out, pos, distance, length, history_end);
        pos += length;
      }
    } while (f.ip + fast_input_room <= input_end && capacity - pos >= fast_output_room);
    b = fast_bits_back(f, b);
  }

  // Near the end of the input or of the output: a symbol at a time, each
  // checked against both ends.
  for (;;) {
    if (pos == capacity) {
      result = codes_end::output_full;
      break;
    }
    bits_refill(b);
    uint32_t entry = litlen[b.buf & litlen_mask];
    if (entry & entry_link)
      entry = litlen[(entry >> entry_value_shift) +
                     ((b.buf >> litlen_table_bits) & ((1u << (entry & entry_bits_mask)) - 1))];
    if (bits_past_end(b, entry & entry_bits_mask)) {
      result = codes_end::input_short;
      break;
    }
    if (entry & entry_literal) {
      bits_drop(b, entry & entry_bits_mask);
      out[pos++] = static_cast<T>(entry >> entry_value_shift);
      continue;
    }
    if (entry & entry_end_of_block) {
      bits_drop(b, entry & entry_bits_mask);
      result = codes_end::block_end;
      break;
    }
    if (entry & entry_invalid) {
      result = codes_end::refused;
      break;
    }
    const uint32_t length = (entry >> entry_value_shift) + extra_value(b.buf, entry);
    bits_drop(b, entry & entry_bits_mask);
    bits_refill(b);
    entry = distance_table[b.buf & distance_mask];
    if (entry & entry_link)
      entry =
          distance_table[(entry >> entry_value_shift) + ((b.buf >> distance_table_bits) &
                                                         ((1u << (entry & entry_bits_mask)) - 1))];
    if (bits_past_end(b, entry & entry_bits_mask)) {
      result = codes_end::input_short;
      break;
    }
    if (entry & entry_invalid) {
      result = codes_end::refused;
      break;
    }
    const uint32_t distance = (entry >> entry_value_shift) + extra_value(b.buf, entry);
    bits_drop(b, entry & entry_bits_mask);
    if (distance > pos + history_length) {
      result = codes_end::refused;
      break;
    }
    const size_t room = capacity - pos;
    const size_t part = length < room ? length : room;
    copy_match_exact(out, pos, distance, part, history_end);
    pos += part;
    if (part < length) {
      state->match_left = static_cast<uint32_t>(length - part);
      state->match_distance = distance;
      result = codes_end::output_full;
      break;
    }
  }
done:
  state->in = b;
  *pos_io = pos;
  return result;
}

#endif  // VEXT_INPUT_DEFLATE_CODES_H_
