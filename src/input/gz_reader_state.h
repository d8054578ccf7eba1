// The inside of a gzip reader, shared by the files that make it up:
// gz_framing.cc reads the input blocks, member headers and trailers;
// gz_reader.cc opens readers, passes input through and inflates straight
// into the caller's buffer; gz_decode_ahead.cc decodes ahead. Nothing
// outside src/input includes this.
#ifndef VEXT_INPUT_GZ_READER_STATE_H_
#define VEXT_INPUT_GZ_READER_STATE_H_

#include <zlib.h>

#include <cstdint>
#include <cstdio>

#include "input/crc32.h"
#include "input/gz_reader.h"
#include "input/inflater.h"
#include "input/unbuffered_results.h"

enum : unsigned {
  input_buffer_size = 16384,
  // Room in front of the fill area, so that the two bytes of a failed first
  // magic, or what a decoder read past the deflate data, can always be put
  // back in front of the unread input.
  put_back_room = inflater_give_back_room,
  // Decoded bytes held ahead of the callers. inflate runs several times
  // faster in windows this large than in 512-byte ones.
  ahead_buffer_size = 65536,
};

enum class reader_mode {
  decode_ahead,  // decodes into `ahead`, gives results as `unbuffered` would
  unbuffered,    // inflates straight into each caller's buffer
  pass_through,  // the input is no gzip stream: copied unchanged
};

// Once a call has returned 0 (the data ended) or -1 (an error), every
// later call returns the same.
struct outcome {
  bool ended = false;
  int result = 0;
};

struct gz_reader {
  reader_mode mode;
  FILE* source;

  // The input and its framing, in every mode.
  inflater decoder;  // next_in/avail_in describe the unread input
  unsigned char* input_buffer;  // put_back_room + input_buffer_size bytes
  bool input_ended;
  // A zlib result code: Z_OK while decoding goes on, Z_STREAM_END once the
  // data have ended, Z_ERRNO after a read error, another negative code for
  // bad data (Z_DATA_ERROR also for a bad trailer).
  int status;
  // The current member's decoded data so far, for its trailer.
  uint32_t member_crc;
  uint32_t member_length;  // modulo 2^32, as ISIZE
  // What a trailer check found: complete until one failed. A read error in
  // the header after a good trailer leaves it complete.
  gz_end damage;
  bool returned_short;  // a call has returned 0, -1 or a short count
  bool finished;        // gz_reader_finish has given `verdict`
  gz_end verdict;

  // Decoding ahead only.
  unsigned char* ahead;  // ahead_buffer_size bytes
  unsigned ahead_start, ahead_end;  // the decoded bytes not yet delivered
  uint64_t delivered;
  ahead_progress progress;
  bool member_end_pending;  // a member's data ended past the latest request
  outcome end_result;
  bool last_byte_held;   // the input block's last byte, kept from inflate
  bool last_byte_shown;  // given to inflate; where it goes is not known yet
};

// Input blocks and framing (gz_framing.cc).

// Reads the next input block over the spent one; in decode-ahead mode its
// last byte is held back. Returns false (setting input_ended) when no byte
// came.
bool refill(gz_reader* r);

// As refill, recording it in `progress` for the unbuffered results.
bool refill_recorded(gz_reader* r);

// What take_more_input made visible.
enum class input_taken { nothing, new_block, held_byte };

// Makes at least one more input byte visible: the held last byte of the
// block, or a new block (whose last byte is then held back in its turn).
input_taken take_more_input(gz_reader* r);

// Reads the first member header when the input begins with the gzip magic;
// otherwise switches to pass-through, or finds the data empty. Leaves
// status Z_OK to go on, Z_STREAM_END for empty input, Z_ERRNO after a read
// error or Z_DATA_ERROR for a bad or cut-short header.
void read_first_header(gz_reader* r);

// Counts decoded bytes of the current member towards its trailer check.
inline void add_to_member_check(gz_reader* r, const unsigned char* data, size_t size) {
  r->member_crc = update_crc32(r->member_crc, data, size);
  r->member_length += static_cast<uint32_t>(size);
}

// After a member's deflate data: reads its trailer and compares it with
// the data. Returns true when it matches; otherwise sets `damage`, leaves
// status negative (Z_ERRNO after a read error, Z_DATA_ERROR else) and
// returns false.
bool check_trailer(gz_reader* r);

// After a member's deflate data: checks the trailer and looks for another
// member. Leaves status Z_OK (decoding goes on), Z_STREAM_END, or negative
// as check_trailer or a read error in the next header leaves it. Nothing
// after a failed trailer is read.
void step_to_next_member(gz_reader* r);

// gz_end for a reader whose data have ended in a failure.
inline gz_end failure_kind(const gz_reader* r) {
  return r->damage == gz_end::complete ? gz_end::failed : r->damage;
}

// Decoding ahead (gz_decode_ahead.cc): gz_reader_read and gz_reader_take
// in that mode.
int read_decoding_ahead(gz_reader* r, unsigned char* buffer, unsigned count);
unsigned take_decoded_pieces(gz_reader* r, unsigned size, unsigned most,
                             unsigned char** pieces);
// gz_reader_finish in that mode, for a reader whose calls have all
// returned whole.
gz_end finish_decoding_ahead(gz_reader* r);

#endif  // VEXT_INPUT_GZ_READER_STATE_H_
