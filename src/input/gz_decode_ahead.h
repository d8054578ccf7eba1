// Decoding ahead: the gzip reader's fast path, a layer over its framing
// (gz_framing.h). It decodes up to ahead_buffer_size bytes ahead of the
// calls into a buffer of its own and hands them out by copy or in place,
// while every call returns what the unbuffered reader's (gz_unbuffered.h)
// would have, at the end of the data and on errors too, and no call reads
// more of the source than that one would have by its end
// (gz_decode_ahead.cc says how). A long member it may hand to the
// parallel decoder (gz_parallel.h), which reads ahead of those calls but
// gives the same results; the pieces that decoder lends are handed out
// from where they lie, however long, without a copy.
//
// A gz_ahead owns its buffer, from ahead_open to ahead_close; the framing
// it runs over stays the caller's and must hold back each block's last
// byte (framing_open's hold_last_byte). Failures of the data end them in
// the framing (end_data); the calls learn of them through the results
// below, never through a return of their own.
#ifndef VEXT_INPUT_GZ_DECODE_AHEAD_H_
#define VEXT_INPUT_GZ_DECODE_AHEAD_H_

#include <cstdint>

#include "input/gz_end.h"
#include "input/gz_framing.h"
#include "input/gz_parallel.h"

enum : unsigned {
  // Decoded bytes held ahead of the callers. inflate runs several times
  // faster in windows this large than in 512-byte ones.
  ahead_buffer_size = 65536,
};

struct gz_ahead {
  unsigned char* own;     // ahead_buffer_size bytes
  // Where the decoded bytes not yet delivered are: `own`, or a piece the
  // parallel decoder lends, handed out without a copy.
  unsigned char* buffer;
  unsigned start, end;
  uint64_t delivered;
  bool member_end_pending;  // a member's data ended past the latest request
  bool last_byte_shown;     // the held byte was given to inflate; where it goes is not known yet
  gz_parallel parallel;     // long members decoded on several threads
};

// Returns false when memory fails. With `setup`'s workers, long members
// are decoded in parallel (gz_parallel.h).
bool ahead_open(gz_ahead* a, gz_framing* f, const gz_parallel_setup& setup);
void ahead_close(gz_ahead* a);

// One call's result, and whether the calls have now reached the end of
// the data: then every later call returns that end (result 0 for a
// complete one, else -1) without coming here again.
struct ahead_read {
  int result;
  bool calls_at_end;
};

// gz_reader_read in this mode, for calls not yet at the end.
ahead_read read_decoding_ahead(gz_framing* f, gz_ahead* a, unsigned char* buffer,
                               unsigned count);

// gz_reader_take in this mode.
unsigned take_decoded_pieces(gz_framing* f, gz_ahead* a, unsigned size, unsigned most,
                             unsigned char** pieces);

// gz_reader_finish in this mode, for a reader whose calls have all
// returned whole.
gz_end finish_decoding_ahead(gz_framing* f, gz_ahead* a);

#endif  // VEXT_INPUT_GZ_DECODE_AHEAD_H_
