#include "input/deflate_decoder.h"

#include <cstdlib>
#include <cstring>

#include "input/deflate_bits.h"
#include "input/deflate_codes.h"
#include "input/deflate_header.h"
#include "input/deflate_tables.h"

namespace {

enum class phase : uint8_t { header, stored, codes, stopped };

}  // namespace

struct deflate_decoder {
  deflate_codes_state codes;  // the bit cursor, and within a Huffman block its state
  phase now;
  deflate_stop stopped_as;  // once stopped
  uint64_t stopped_bit;
  bool final_block;    // the block being decoded is the final one
  bool final_ended;    // and it has ended: the next stop is last_block
  uint64_t block_bit;  // where the block being decoded began
  uint32_t stored_left;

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
deflate_progress stop_at_block(deflate_decoder* d, deflate_stop how, size_t written, const T* out) {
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
  deflate_bits& b = d->codes.in;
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
      d->codes.litlen = d->fixed_litlen;
      d->codes.distance = d->fixed_distance;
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
      d->codes.litlen = d->dynamic_litlen;
      d->codes.distance = d->dynamic_distance;
      d->now = phase::codes;
      return deflate_stop::boundary;
    }
  }
  return fault(b);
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

// Ends a call that leaves the decoder able to go on (but for last_block),
// standing where it stands now.
template <typename T>
deflate_progress pause(deflate_decoder* d, deflate_stop how, size_t written, const T* out) {
  const uint64_t here = bits_position(d->codes.in);
  if (how == deflate_stop::last_block) {
    d->now = phase::stopped;
    d->stopped_as = how;
    d->stopped_bit = here;
  }
  return finish(d, deflate_progress{how, here, written, false}, out);
}

template <typename T>
deflate_progress decode(deflate_decoder* d, T* out, size_t capacity, uint64_t stop_bit) {
  if (d->now == phase::stopped) return deflate_progress{d->stopped_as, d->stopped_bit, 0, false};
  if (!history_as(d, out)) return stop(d, deflate_stop::refused, d->block_bit, 0);
  size_t pos = 0;
  // What this call wrote before the block being decoded, if it began here.
  size_t before_block = 0;
  for (;;) {
    switch (d->now) {
      case phase::header: {
        d->block_bit = bits_position(d->codes.in);
        before_block = pos;
        if (d->final_ended) return pause(d, deflate_stop::last_block, pos, out);
        if (d->block_bit >= stop_bit) return pause(d, deflate_stop::boundary, pos, out);
        const deflate_stop started = start_block(d);
        if (started != deflate_stop::boundary) return stop_at_block(d, started, pos, out);
        break;
      }
      case phase::stored: {
        const size_t room = capacity - pos;
        const size_t part = d->stored_left < room ? d->stored_left : room;
        copy_stored(out + pos, d->codes.in.data + d->codes.in.pos, part);
        d->codes.in.pos += part;
        d->stored_left -= static_cast<uint32_t>(part);
        pos += part;
        if (d->stored_left > 0) return pause(d, deflate_stop::output_full, pos, out);
        d->now = phase::header;
        d->final_ended = d->final_block;
        break;
      }
      case phase::codes: {
        const codes_end end =
            decode_codes(&d->codes, out, capacity, &pos, history_of(d, out) + deflate_window_size,
                         d->history_length);
        switch (end) {
          case codes_end::block_end:
            d->now = phase::header;
            d->final_ended = d->final_block;
            break;
          case codes_end::output_full:
            return pause(d, deflate_stop::output_full, pos, out);
          case codes_end::refused:
            return stop_at_block(d, fault(d->codes.in), before_block, out);
          case codes_end::input_short:
            return stop_at_block(d, deflate_stop::input_short, before_block, out);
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
  // calloc, not new: the program does without the C++ library's runtime.
  deflate_decoder* d = static_cast<deflate_decoder*>(calloc(1, sizeof(deflate_decoder)));
  if (d == nullptr) return nullptr;
  deflate_build_fixed_tables(d->fixed_litlen, d->fixed_distance);
  deflate_start(d, nullptr, 0, 0, nullptr, 0, false);
  return d;
}

void deflate_decoder_destroy(deflate_decoder* d) { free(d); }

void deflate_start(deflate_decoder* d, const uint8_t* data, size_t size, uint64_t start_bit,
                   const uint8_t* history, size_t history_size, bool window_unknown) {
  d->codes.in = deflate_bits{data, size, 0, 0, 0};
  if (data != nullptr) bits_seek(d->codes.in, start_bit);
  d->now = phase::header;
  d->stopped_as = deflate_stop::refused;
  d->stopped_bit = start_bit;
  d->final_block = false;
  d->final_ended = false;
  d->block_bit = start_bit;
  d->stored_left = 0;
  d->codes.match_left = 0;
  d->codes.match_distance = 0;
  d->codes.litlen = d->fixed_litlen;
  d->codes.distance = d->fixed_distance;
  d->total_out = 0;
  d->marker_end = 0;
  d->window_unknown = window_unknown;
  if (window_unknown) {
    // A 16-bit count, so that the loop becomes vector code of 16-bit lanes.
    uint16_t marker = window_marker;
    for (size_t j = 0; j < deflate_window_size; ++j) d->history16[j] = marker++;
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
