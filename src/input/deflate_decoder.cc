#include "input/deflate_decoder.h"

#include <cstring>
#include <new>

#include "input/deflate_bits.h"
#include "input/deflate_header.h"
#include "input/deflate_tables.h"

namespace {

enum class phase : uint8_t { header, stored, codes, stopped };

// Room the fast loop keeps ahead of it in the output: the longest match,
// and what a word copy may write past its end.
enum : size_t { fast_output_room = 258 + 16 };
// Input the fast loop keeps ahead of it: two word refills.
enum : size_t { fast_input_room = 16 };

}  // namespace

struct deflate_decoder {
  deflate_bits in;
  phase now;
  deflate_stop stopped_as;  // once stopped
  uint64_t stopped_bit;
  bool final_block;  // the block being decoded is the final one
  bool final_ended;  // and it has ended: the next stop is last_block
  uint64_t block_bit;  // where the block being decoded began
  uint32_t stored_left;
  uint32_t match_left;  // of a match cut short by full output
  uint32_t match_distance;
  const uint32_t* litlen;
  const uint32_t* distance;

  // The last history_length symbols or bytes of output (or of the window
  // before the start), at the end of the array that holds them now.
  bool history_in_bytes;
  bool window_unknown;  // markers may still come
  size_t history_length;
  uint64_t total_out;
  uint64_t marker_end;  // total_out just after the latest marker

  uint32_t dynamic_litlen[litlen_table_size];
  uint32_t dynamic_distance[distance_table_size];
  uint32_t fixed_litlen[litlen_table_size];
  uint32_t fixed_distance[distance_table_size];
  uint8_t history8[deflate_window_size];
  uint16_t history16[deflate_window_size];
};

namespace {

uint16_t* history_of(deflate_decoder* d, uint16_t*) { return d->history16; }
uint8_t* history_of(deflate_decoder* d, uint8_t*) { return d->history8; }

bool settled(const deflate_decoder* d) {
  return !d->window_unknown || d->total_out - d->marker_end >= deflate_window_size;
}

// The output of a call ends here: keeps its last 32 KiB as history.
template <typename T>
void keep_history(deflate_decoder* d, const T* out, size_t written) {
  T* history = history_of(d, static_cast<T*>(nullptr));
  if (written >= deflate_window_size) {
    memcpy(history, out + written - deflate_window_size, deflate_window_size * sizeof(T));
  } else if (written > 0) {
    // Only what stays valid moves: little while the history is short.
    const size_t room = deflate_window_size - written;
    const size_t keep = d->history_length < room ? d->history_length : room;
    memmove(history + room - keep, history + deflate_window_size - keep, keep * sizeof(T));
    memcpy(history + room, out, written * sizeof(T));
  }
  d->history_length += written;
  if (d->history_length > deflate_window_size) d->history_length = deflate_window_size;
  d->total_out += written;
}

// Finds the latest marker among symbols[0..count), scanning back a word at
// a time: count when there is none.
size_t latest_marker(const uint16_t* symbols, size_t count) {
  const uint64_t markers = 0x8000800080008000ull;
  size_t end = count;
  while (end >= 16) {
    uint64_t words[4];
    memcpy(words, symbols + end - 16, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & markers) != 0) break;
    end -= 16;
  }
  while (end > 0) {
    if (symbols[end - 1] & window_marker) return end - 1;
    --end;
  }
  return count;
}

deflate_progress stop(deflate_decoder* d, deflate_stop how, uint64_t bit, size_t written) {
  d->now = phase::stopped;
  d->stopped_as = how;
  d->stopped_bit = bit;
  return deflate_progress{how, bit, written, false};
}

bool any_marker(const uint16_t* symbols, size_t count) {
  return latest_marker(symbols, count) < count;
}
bool any_marker(const uint8_t*, size_t) { return false; }

// Stops at a block that is refused or runs past the data: what was written
// before it stands.
template <typename T>
deflate_progress stop_at_block(deflate_decoder* d, deflate_stop how, size_t written,
                               const T* out) {
  deflate_progress progress = stop(d, how, d->block_bit, written);
  progress.wrote_markers = any_marker(out, written);
  return progress;
}

// A block's fault: refused, unless the data ran out first.
deflate_stop fault(const deflate_bits& b) {
  return bits_past_end(b, 0) ? deflate_stop::input_short : deflate_stop::refused;
}

// Reads a block header; on success the decoder stands in the block.
deflate_stop start_block(deflate_decoder* d) {
  deflate_bits& b = d->in;
  bits_refill(b);
  const uint32_t head = bits_peek(b, 3);
  bits_drop(b, 3);
  if (bits_past_end(b, 0)) return deflate_stop::input_short;
  d->final_block = (head & 1) != 0;
  switch (head >> 1) {
    case 0: {
      const uint64_t byte = (bits_position(b) + 7) >> 3;
      if (byte + 4 > b.size) return deflate_stop::input_short;
      const uint8_t* p = b.data + byte;
      const unsigned length = p[0] | p[1] << 8;
      const unsigned complement = p[2] | p[3] << 8;
      if (length != (~complement & 0xffff)) return deflate_stop::refused;
      b.pos = static_cast<size_t>(byte + 4);
      b.buf = 0;
      b.count = 0;
      if (length > b.size - b.pos) return deflate_stop::input_short;
      d->stored_left = length;
      d->now = phase::stored;
      return deflate_stop::boundary;
    }
    case 1:
      d->litlen = d->fixed_litlen;
      d->distance = d->fixed_distance;
      d->now = phase::codes;
      return deflate_stop::boundary;
    case 2: {
      dynamic_lengths lengths;
      switch (read_dynamic_lengths(b, &lengths)) {
        case header_verdict::taken:
          break;
        case header_verdict::refused:
          return deflate_stop::refused;
        case header_verdict::past_end:
          return deflate_stop::input_short;
      }
      deflate_build_table(deflate_code_kind::litlen, lengths.lengths, lengths.litlen_count,
                          d->dynamic_litlen);
      deflate_build_table(deflate_code_kind::distance, lengths.lengths + lengths.litlen_count,
                          lengths.distance_count, d->dynamic_distance);
      d->litlen = d->dynamic_litlen;
      d->distance = d->dynamic_distance;
      d->now = phase::codes;
      return deflate_stop::boundary;
    }
  }
  return fault(b);
}

// Copies a match whose end is within out[0..capacity) plus the fast room:
// words where the source lies 8 bytes or more back, so a word may write
// up to 15 bytes past the match.
template <typename T>
inline void copy_match_fast(T* to, size_t distance, size_t length) {
  const T* from = to - distance;
  if (distance * sizeof(T) >= 8) {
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

enum class codes_end { block_end, output_full, refused, input_short };

inline uint32_t extra_value(uint64_t buf, uint32_t entry) {
  const unsigned bits = entry & entry_bits_mask;
  return static_cast<uint32_t>((buf & ((uint64_t{1} << bits) - 1)) >>
                               (entry >> entry_code_length_shift & 0xf));
}

// Decodes the codes of a Huffman block into out from *pos on.
template <typename T>
codes_end decode_codes(deflate_decoder* d, T* out, size_t capacity, size_t* pos_io) {
  size_t pos = *pos_io;
  const T* const history_end = history_of(d, out) + deflate_window_size;
  const size_t history_length = d->history_length;

  if (d->match_left > 0) {
    const size_t room = capacity - pos;
    const size_t part = d->match_left < room ? d->match_left : room;
    copy_match_exact(out, pos, d->match_distance, part, history_end);
    pos += part;
    d->match_left -= static_cast<uint32_t>(part);
    if (d->match_left > 0) {
      *pos_io = pos;
      return codes_end::output_full;
    }
  }

  const uint32_t* const litlen = d->litlen;
  const uint32_t* const distance_table = d->distance;
  const uint64_t litlen_mask = (1u << litlen_table_bits) - 1;
  const uint64_t distance_mask = (1u << distance_table_bits) - 1;
  deflate_bits b = d->in;
  codes_end result = codes_end::block_end;

  // The fast loop: whole words of input and room for a whole match. Each
  // round begins with the next entry looked up, so that the lookup after
  // a match overlaps its copy.
  const auto fast = [&] {
    return b.pos + fast_input_room <= b.size && capacity - pos >= fast_output_room;
  };
  if (fast()) {
    bits_refill_word(b);
    uint32_t entry = litlen[b.buf & litlen_mask];
    do {
      if (entry & entry_literal) {
        // 56 bits hold three literal codes.
        bits_drop(b, entry & entry_bits_mask);
        out[pos++] = static_cast<T>(entry >> entry_value_shift);
        entry = litlen[b.buf & litlen_mask];
        if (entry & entry_literal) {
          bits_drop(b, entry & entry_bits_mask);
          out[pos++] = static_cast<T>(entry >> entry_value_shift);
          entry = litlen[b.buf & litlen_mask];
          if (entry & entry_literal) {
            bits_drop(b, entry & entry_bits_mask);
            out[pos++] = static_cast<T>(entry >> entry_value_shift);
            bits_refill_word(b);
            entry = litlen[b.buf & litlen_mask];
            continue;
          }
        }
        bits_refill_word(b);
      }
      if (entry & entry_special) {
        if (entry & entry_link) {
          entry = litlen[(entry >> entry_value_shift) +
                         ((b.buf >> litlen_table_bits) & ((1u << (entry & entry_bits_mask)) - 1))];
          if (entry & entry_literal) {
            bits_drop(b, entry & entry_bits_mask);
            out[pos++] = static_cast<T>(entry >> entry_value_shift);
            bits_refill_word(b);
            entry = litlen[b.buf & litlen_mask];
            continue;
          }
        }
        if (entry & entry_end_of_block) {
          bits_drop(b, entry & entry_bits_mask);
          d->in = b;
          *pos_io = pos;
          return codes_end::block_end;
        }
        if (entry & entry_invalid) {
          result = codes_end::refused;
          goto done;
        }
      }
      {
        const uint32_t length = (entry >> entry_value_shift) + extra_value(b.buf, entry);
        bits_drop(b, entry & entry_bits_mask);
        entry = distance_table[b.buf & distance_mask];
        if (entry & entry_special) {
          if (entry & entry_link)
            entry = distance_table[(entry >> entry_value_shift) +
                                   ((b.buf >> distance_table_bits) &
                                    ((1u << (entry & entry_bits_mask)) - 1))];
          if (entry & entry_invalid) {
            result = codes_end::refused;
            goto done;
          }
        }
        const uint32_t distance = (entry >> entry_value_shift) + extra_value(b.buf, entry);
        bits_drop(b, entry & entry_bits_mask);
        if (distance > pos + history_length) {
          result = codes_end::refused;
          goto done;
        }
        bits_refill_word(b);
        entry = litlen[b.buf & litlen_mask];
        if (distance <= pos)
          copy_match_fast(out + pos, distance, length);
        else
          copy_match_exact(out, pos, distance, length, history_end);
        pos += length;
      }
    } while (fast());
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
      entry = distance_table[(entry >> entry_value_shift) +
                             ((b.buf >> distance_table_bits) &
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
      d->match_left = static_cast<uint32_t>(length - part);
      d->match_distance = distance;
      result = codes_end::output_full;
      break;
    }
  }
done:
  d->in = b;
  *pos_io = pos;
  return result;
}

template <typename T>
void copy_stored(T* to, const uint8_t* from, size_t count) {
  for (size_t i = 0; i < count; ++i) to[i] = from[i];
}
void copy_stored(uint8_t* to, const uint8_t* from, size_t count) { memcpy(to, from, count); }

template <typename T>
deflate_progress finish(deflate_decoder* d, deflate_progress progress, const T* out);

template <>
deflate_progress finish(deflate_decoder* d, deflate_progress progress, const uint8_t* out) {
  keep_history(d, out, progress.written);
  return progress;
}

template <>
deflate_progress finish(deflate_decoder* d, deflate_progress progress, const uint16_t* out) {
  if (!settled(d)) {
    const size_t latest = latest_marker(out, progress.written);
    if (latest < progress.written) {
      progress.wrote_markers = true;
      d->marker_end = d->total_out + latest + 1;
    }
  }
  keep_history(d, out, progress.written);
  if (settled(d)) d->window_unknown = false;
  return progress;
}

// The history in the form T needs; false where bytes are asked for while
// window markers may still come.
bool history_as(deflate_decoder* d, const uint16_t*) {
  if (d->history_in_bytes) {
    for (size_t i = 0; i < deflate_window_size; ++i) d->history16[i] = d->history8[i];
    d->history_in_bytes = false;
  }
  return true;
}

bool history_as(deflate_decoder* d, const uint8_t*) {
  if (d->history_in_bytes) return true;
  if (!settled(d)) return false;
  for (size_t i = 0; i < deflate_window_size; ++i)
    d->history8[i] = static_cast<uint8_t>(d->history16[i]);
  d->history_in_bytes = true;
  d->window_unknown = false;
  return true;
}

template <typename T>
deflate_progress decode(deflate_decoder* d, T* out, size_t capacity, uint64_t stop_bit) {
  if (d->now == phase::stopped) return deflate_progress{d->stopped_as, d->stopped_bit, 0, false};
  if (!history_as(d, out)) return stop(d, deflate_stop::refused, d->block_bit, 0);
  size_t pos = 0;
  bool passed_boundary = false;
  size_t boundary_written = 0;
  for (;;) {
    switch (d->now) {
      case phase::header: {
        const uint64_t here = bits_position(d->in);
        d->block_bit = here;
        passed_boundary = true;
        boundary_written = pos;
        if (d->final_ended) {
          d->now = phase::stopped;
          d->stopped_as = deflate_stop::last_block;
          d->stopped_bit = here;
          return finish(d, deflate_progress{deflate_stop::last_block, here, pos, false}, out);
        }
        if (here >= stop_bit)
          return finish(d, deflate_progress{deflate_stop::boundary, here, pos, false}, out);
        const deflate_stop started = start_block(d);
        if (started != deflate_stop::boundary) return stop_at_block(d, started, pos, out);
        break;
      }
      case phase::stored: {
        const size_t room = capacity - pos;
        const size_t part = d->stored_left < room ? d->stored_left : room;
        copy_stored(out + pos, d->in.data + d->in.pos, part);
        d->in.pos += part;
        d->stored_left -= static_cast<uint32_t>(part);
        pos += part;
        if (d->stored_left > 0)
          return finish(d, deflate_progress{deflate_stop::output_full, bits_position(d->in), pos,
                                            false},
                        out);
        d->now = phase::header;
        d->final_ended = d->final_block;
        break;
      }
      case phase::codes: {
        switch (decode_codes(d, out, capacity, &pos)) {
          case codes_end::block_end:
            d->now = phase::header;
            d->final_ended = d->final_block;
            break;
          case codes_end::output_full:
            return finish(d, deflate_progress{deflate_stop::output_full, bits_position(d->in),
                                              pos, false},
                          out);
          case codes_end::refused:
            return stop_at_block(d, fault(d->in), passed_boundary ? boundary_written : 0, out);
          case codes_end::input_short:
            return stop_at_block(d, deflate_stop::input_short,
                                 passed_boundary ? boundary_written : 0, out);
        }
        break;
      }
      case phase::stopped:
        return deflate_progress{d->stopped_as, d->stopped_bit, 0, false};
    }
  }
}

}  // namespace

deflate_decoder* deflate_decoder_create() {
  deflate_decoder* d = new (std::nothrow) deflate_decoder();
  if (d == nullptr) return nullptr;
  deflate_build_fixed_tables(d->fixed_litlen, d->fixed_distance);
  deflate_start(d, nullptr, 0, 0, nullptr, 0, false);
  return d;
}

void deflate_decoder_destroy(deflate_decoder* d) { delete d; }

void deflate_start(deflate_decoder* d, const uint8_t* data, size_t size, uint64_t start_bit,
                   const uint8_t* history, size_t history_size, bool window_unknown) {
  d->in = deflate_bits{data, size, 0, 0, 0};
  if (data != nullptr) bits_seek(d->in, start_bit);
  d->now = phase::header;
  d->stopped_as = deflate_stop::refused;
  d->stopped_bit = start_bit;
  d->final_block = false;
  d->final_ended = false;
  d->block_bit = start_bit;
  d->stored_left = 0;
  d->match_left = 0;
  d->match_distance = 0;
  d->litlen = d->fixed_litlen;
  d->distance = d->fixed_distance;
  d->total_out = 0;
  d->marker_end = 0;
  d->window_unknown = window_unknown;
  if (window_unknown) {
    for (size_t j = 0; j < deflate_window_size; ++j)
      d->history16[j] = static_cast<uint16_t>(window_marker | j);
    d->history_length = deflate_window_size;
    d->history_in_bytes = false;
  } else {
    if (history_size > deflate_window_size) {
      history += history_size - deflate_window_size;
      history_size = deflate_window_size;
    }
    if (history_size > 0)
      memcpy(d->history8 + deflate_window_size - history_size, history, history_size);
    d->history_length = history_size;
    d->history_in_bytes = true;
  }
}

deflate_progress deflate_decode_symbols(deflate_decoder* d, uint16_t* out, size_t capacity,
                                        uint64_t stop_bit) {
  return decode(d, out, capacity, stop_bit);
}

deflate_progress deflate_decode_bytes(deflate_decoder* d, uint8_t* out, size_t capacity,
                                      uint64_t stop_bit) {
  return decode(d, out, capacity, stop_bit);
}

bool deflate_window_settled(const deflate_decoder* d) { return settled(d); }

void deflate_learn_window(deflate_decoder* d, const uint8_t window[deflate_window_size]) {
  if (!d->history_in_bytes) {
    for (size_t i = 0; i < deflate_window_size; ++i) {
      const uint16_t symbol = d->history16[i];
      d->history8[i] = symbol & window_marker ? window[symbol & (deflate_window_size - 1)]
                                              : static_cast<uint8_t>(symbol);
    }
    d->history_in_bytes = true;
  }
  d->window_unknown = false;
}
