// The inside of a gzip reader, shared by the files that make it up:
// gz_framing.cc reads the input blocks, member headers and trailers;
// gz_reader.cc opens readers, keeps how their data end, passes input
// through and inflates straight into the caller's buffer;
// gz_decode_ahead.cc decodes ahead. Nothing outside src/input includes
// this.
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

// How the data end, once the reader has met their end: when decoding
// ahead, perhaps before its callers have. Only end_data and
// end_on_read_error write it, and the first of them to come decides it.
struct reader_end {
  data_end where = data_end::not_yet;  // not_yet until the end is met
  // The verdict once a call has come back short at the end: complete, or
  // why not.
  gz_end how = gz_end::complete;
  // Met in a member header, the first or one after a matching trailer, so
  // every member before it was whole: a verdict that looks no further than
  // the last byte delivered is complete.
  bool in_header = false;
};

struct gz_reader {
  reader_mode mode;
  FILE* source;

  // The input and its framing, in every mode.
  inflater decoder;  // next_in/avail_in describe the unread input
  unsigned char* input_buffer;  // put_back_room + input_buffer_size bytes
  bool input_ended;
  int status;  // what the decoder's latest run returned (inflater_run)
  // The current member's decoded data so far, for its trailer.
  uint32_t member_crc;
  uint32_t member_length;  // modulo 2^32, as ISIZE
  reader_end end;
  bool returned_short;  // a call has returned 0, -1 or a short count
  bool finished;        // gz_reader_finish has given `verdict`, which later calls keep
  gz_end verdict;
  // Positions in the decoded data: decoding ahead places the calls'
  // results by them; the unbuffered reader counts members by them too.
  ahead_progress progress;

  // Decoding ahead only.
  unsigned char* ahead;  // ahead_buffer_size bytes
  unsigned ahead_start, ahead_end;  // the decoded bytes not yet delivered
  uint64_t delivered;
  // The calls have reached the end met ahead: every later one returns it.
  bool calls_at_end;
  bool member_end_pending;  // a member's data ended past the latest request
  bool last_byte_held;   // the input block's last byte, kept from inflate
  bool last_byte_shown;  // given to inflate; where it goes is not known yet
};

// The end of the data (gz_reader.cc). end_data ends them `how`: complete,
// or a failure met with the source still readable. end_on_read_error ends
// them where a read of the source failed. Once the data have ended,
// neither changes anything, so a read error met first outranks the verdict
// of the header or trailer it cut short: taking it for the end of the
// input would pass off a truncated stream as complete.
void end_data(gz_reader* r, data_end where, gz_end how, bool in_header = false);
void end_on_read_error(gz_reader* r, data_end where, bool in_header = false);

inline bool data_ended(const gz_reader* r) { return r->end.where != data_end::not_yet; }

// What a call returns once the calls have reached an end that is `how`.
inline int result_at_end(gz_end how) { return how == gz_end::complete ? 0 : -1; }

// gz_reader_finish's verdict on an ended reader none of whose calls came
// back short: it looks no further than the member holding the last byte
// delivered.
inline gz_end verdict_short_of_end(const gz_reader* r) {
  return r->end.in_header ? gz_end::complete : r->end.how;
}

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

// What the input begins with.
enum class input_start {
  gzip,      // the magic, or a lone first byte of it, which inflate rejects
  not_gzip,  // anything else: put back in front of the input
  empty,
};

// Reads the first member header when the input begins with the gzip magic.
// A bad or cut-short header, or a failed read, ends the data.
input_start read_first_header(gz_reader* r);

// Counts decoded bytes of the current member towards its trailer check.
inline void add_to_member_check(gz_reader* r, const unsigned char* data, size_t size) {
  r->member_crc = update_crc32(r->member_crc, data, size);
  r->member_length += static_cast<uint32_t>(size);
}

// After a member's deflate data: reads its trailer and compares it with
// the data. Returns true when it matches; otherwise the data have ended
// and it returns false.
bool check_trailer(gz_reader* r);

// After a member's deflate data: checks the trailer and begins the member
// that follows, if one does. Anything after it but a good member header
// ends the data, complete unless reading failed; nothing after a failed
// trailer is read.
void step_to_next_member(gz_reader* r);

// Decoding ahead (gz_decode_ahead.cc): gz_reader_read and gz_reader_take
// in that mode.
int read_decoding_ahead(gz_reader* r, unsigned char* buffer, unsigned count);
unsigned take_decoded_pieces(gz_reader* r, unsigned size, unsigned most,
                             unsigned char** pieces);
// gz_reader_finish in that mode, for a reader whose calls have all
// returned whole.
gz_end finish_decoding_ahead(gz_reader* r);

#endif  // VEXT_INPUT_GZ_READER_STATE_H_
