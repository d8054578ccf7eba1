// Decoding ahead on several threads: the part of the decoding-ahead path
// that hands a long member to the member decoder (member_decoder.h) and
// takes it back. It lies between decoding ahead (gz_decode_ahead.h),
// which calls it, and the framing (gz_framing.h).
//
// A member begins sequentially, its deflate data kept by the framing;
// once more than `start_after` bytes of them have been read without the
// member ending, the member decoder begins at the member's start, from
// the kept bytes, and skips what was decoded already. Where it ends the
// member, the framing reads the trailer from the input it read ahead and
// gave back; where it hands back, the sequential decoder resumes at the
// block it names, with its window, decodes again the bytes already
// delivered after it and drops them. Either way the decoded bytes, and
// every fault, are those of sequential decoding; but for one case: with
// ISA-L, where in damaged data the fault is met depends on the room each
// call gives it, so after a hand-back it may come elsewhere (the status
// and the message are the same).
#ifndef VEXT_INPUT_GZ_PARALLEL_H_
#define VEXT_INPUT_GZ_PARALLEL_H_

#include <cstddef>
#include <cstdint>

#include "input/gz_framing.h"
#include "input/gz_parallel_setup.h"
#include "input/member_decoder.h"

struct gz_parallel {
  gz_parallel_setup setup;
  member_decoder* decoder;  // made for the first long member
  bool active;              // the member in hand comes from it
  member_piece piece;       // what is left of its latest piece
  uint64_t repeat;          // decoded again after a hand-back: to drop
};

// Prepares `g` (and the framing, to keep members) for `setup`. Returns
// false when memory fails.
bool parallel_open(gz_parallel* g, gz_framing* f, const gz_parallel_setup& setup);
void parallel_close(gz_parallel* g);

// Where decoding ahead would read another input block of the member in
// hand: begins decoding it in parallel when it is long enough. Returns
// true when it did.
bool parallel_take_over(gz_parallel* g, gz_framing* f);

// While active: places decoded bytes at the framing's decoder's
// next_out/avail_out, advancing them and progress.decoded. Returns Z_OK,
// or Z_STREAM_END at the end of the member's deflate data (its CRC-32 and
// length counted, the input after it given back to the framing). After a
// hand-back it is no longer active, the framing's decoder goes on from
// the block named, and progress.decoded stands there again.
int parallel_run(gz_parallel* g, gz_framing* f);

// While active, and where the next decoded bytes are data: lends them
// in place (valid until the next call of this module's; the caller may
// change them), advancing progress.decoded. Returns false where
// parallel_run must take what comes next (the end, a hand-back).
bool parallel_lend(gz_parallel* g, gz_framing* f, unsigned char** data, size_t* size);

// After a hand-back, takes out of the `produced` bytes just decoded before
// next_out those that were delivered already (which progress.decoded
// counts again).
void parallel_drop_repeated(gz_parallel* g, gz_framing* f, unsigned produced);

#endif  // VEXT_INPUT_GZ_PARALLEL_H_
