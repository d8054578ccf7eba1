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

#include "input/unbuffered_results.h"

enum : unsigned {
  input_buffer_size = 16384,
  // Room in front of the fill area, so that the two bytes of a failed first
  // magic can always be put back in front of the unread input.
  put_back_room = 2,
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
  z_stream decoder;  // next_in/avail_in describe the unread input
  unsigned char* input_buffer;  // put_back_room + input_buffer_size bytes
  bool input_ended;
  // A zlib result code: Z_OK while decoding goes on, Z_STREAM_END once the
  // data have ended, Z_ERRNO after a read error, another negative code for
  // bad data.
  int status;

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

// After a member's deflate data: drops the trailer and looks for another
// member. Leaves status Z_OK (decoding goes on), Z_ERRNO or Z_STREAM_END.
void step_to_next_member(gz_reader* r);

// Decoding ahead (gz_decode_ahead.cc): gz_reader_read and gz_reader_take
// in that mode.
int read_decoding_ahead(gz_reader* r, unsigned char* buffer, unsigned count);
unsigned take_decoded_pieces(gz_reader* r, unsigned size, unsigned most,
                             unsigned char** pieces);

#endif  // VEXT_INPUT_GZ_READER_STATE_H_
