// The bottom layer of the gzip reader: its source, its input blocks, the
// member headers and trailers around the deflate data, and how the data
// end. The decoding paths above it (gz_decode_ahead.h, gz_unbuffered.h,
// and gz_parallel.h within decoding ahead) run the decoder over the input
// it holds and call down into it for more input and at each member's end;
// it calls nothing above it. Nothing
// outside the gzip reader's files includes this.
//
// A gz_framing owns its input block and its decoder, from framing_open to
// framing_close; it reads its source only with fread and never closes it.
// Failures of the input (a read error, a bad header, a trailer that does
// not match) are never returned up as errors: they end the data
// (end_data), and every layer reads that end.
#ifndef VEXT_INPUT_GZ_FRAMING_H_
#define VEXT_INPUT_GZ_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "input/crc32.h"
#include "input/gz_end.h"
#include "input/inflater.h"
#include "input/unbuffered_results.h"

enum : unsigned {
  input_buffer_size = 16384,
  // Room in front of the fill area, so that the two bytes of a failed first
  // magic, or what a decoder read past the deflate data, can always be put
  // back in front of the unread input.
  put_back_room = inflater_give_back_room,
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

struct gz_framing {
  FILE* source;
  inflater decoder;  // next_in/avail_in describe the unread input
  unsigned char* input_buffer;  // put_back_room + input_buffer_size bytes
  // Decoding ahead holds back each block's last byte until inflate asks
  // for it (gz_decode_ahead.cc says why).
  bool hold_last_byte;
  bool last_byte_held;  // the block's last byte, kept from the decoder
  bool input_ended;     // fread has given no byte: the source is spent
  // The current member's decoded data so far, for its trailer.
  uint32_t member_crc;
  uint32_t member_length;  // modulo 2^32, as ISIZE
  reader_end end;
  // Positions in the decoded data: decoding ahead places the calls'
  // results by them; the unbuffered reader counts members by them too.
  ahead_progress progress;

  // Source offsets: of the next byte a refill reads, and of the block in
  // hand's first byte.
  uint64_t source_offset;
  uint64_t block_offset;
  // For the parallel decoder (gz_parallel.h): the current member's deflate
  // data read so far, from their start, while they fit in keep_limit
  // (none when 0)...
  unsigned char* kept;  // keep_limit + 2 * input_buffer_size bytes
  size_t keep_limit;
  size_t kept_size;
  uint64_t kept_offset;
  bool keeping;
  // ...and input it read ahead and gave back, which refills take before
  // the source, in the blocks fread would have given.
  const unsigned char* given;
  size_t given_size;
  uint64_t given_offset;
};

// Allocates the input block and starts `decoder` (which must be available)
// over `source`. Returns false, having released what it took, when memory
// or the decoder's setup fails.
bool framing_open(gz_framing* f, FILE* source, inflater_kind decoder, bool hold_last_byte);

// Releases what framing_open took; the source stays open.
void framing_close(gz_framing* f);

// Keeps each member's deflate data from their start up to `limit` bytes
// (gz_framing's kept). Returns false when memory fails.
bool framing_keep_members(gz_framing* f, size_t limit);

// Makes input[0..size), which lies at `offset` in the source and ends
// where the source stands, the next input, in place of the block in hand.
// It stays the caller's until refills have taken it.
void framing_give_input(gz_framing* f, const unsigned char* input, size_t size,
                        uint64_t offset);

// The end of the data. end_data ends them `how`: complete, or a failure
// met with the source still readable. end_on_read_error ends them where a
// read of the source failed. Once the data have ended, neither changes
// anything, so a read error met first outranks the verdict of the header
// or trailer it cut short: taking it for the end of the input would pass
// off a truncated stream as complete.
void end_data(gz_framing* f, data_end where, gz_end how, bool in_header = false);
void end_on_read_error(gz_framing* f, data_end where, bool in_header = false);

inline bool data_ended(const gz_framing* f) { return f->end.where != data_end::not_yet; }

// gz_reader_finish's verdict on an ended reader none of whose calls came
// back short: it looks no further than the member holding the last byte
// delivered.
inline gz_end verdict_short_of_end(const gz_framing* f) {
  return f->end.in_header ? gz_end::complete : f->end.how;
}

// Reads the next input block over the spent one; with hold_last_byte its
// last byte is held back. Returns false (setting input_ended) when no byte
// came.
bool refill(gz_framing* f);

// As refill, recording it in `progress` for the unbuffered results.
bool refill_recorded(gz_framing* f);

// What take_more_input made visible.
enum class input_taken { nothing, new_block, held_byte };

// Makes at least one more input byte visible: the held last byte of the
// block, or a new block (whose last byte is then held back in its turn).
input_taken take_more_input(gz_framing* f);

// What the input begins with.
enum class input_start {
  gzip,      // the magic, or a lone first byte of it, which inflate rejects
  not_gzip,  // anything else: put back in front of the input
  empty,     // nothing at all: the data have ended, complete
};

// Reads the first member header when the input begins with the gzip magic.
// A bad or cut-short header, or a failed read, ends the data. For input
// that is not gzip it stops holding back the block's last byte: passing
// through has no use for it.
input_start read_first_header(gz_framing* f);

// Counts decoded bytes of the current member towards its trailer check.
inline void add_to_member_check(gz_framing* f, const unsigned char* data, size_t size) {
  f->member_crc = update_crc32(f->member_crc, data, size);
  f->member_length += static_cast<uint32_t>(size);
}

// After a member's deflate data: reads its trailer and compares it with
// the data. Returns true when it matches; otherwise the data have ended
// and it returns false.
bool check_trailer(gz_framing* f);

// After a member's deflate data: checks the trailer and begins the member
// that follows, if one does. Anything after it but a good member header
// ends the data, complete unless reading failed; nothing after a failed
// trailer is read.
void step_to_next_member(gz_framing* f);

#endif  // VEXT_INPUT_GZ_FRAMING_H_
