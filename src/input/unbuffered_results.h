// What a gzip reader that inflates straight into each caller's buffer
// returns for a request, worked out from what decoding ahead has found.
//
// Inflating in small windows is slow, so the reader decodes ahead, but its
// callers must see the results they always saw, at the end of the data and
// on errors too. Those depend on where each call would have stopped, which
// follows from a few positions in the decoded stream, recorded here. All
// positions count decoded bytes from the start of the data.
#ifndef VEXT_INPUT_UNBUFFERED_RESULTS_H_
#define VEXT_INPUT_UNBUFFERED_RESULTS_H_

#include <cstdint>

// How the decoded data end, once decoding ahead has met it.
enum class data_end {
  not_yet,
  complete,              // no member follows
  read_error_at_member,  // in a trailer or the header after it
  corrupt,               // inflate rejected the data
  cut_short,             // the input ended inside deflate data
  read_error,            // a refill failed inside deflate data
};

struct ahead_progress {
  uint64_t decoded = 0;
  data_end end = data_end::not_yet;
  bool corruption_needs_room = false;  // met only by inflate with room for output
  // Each input block's last byte is kept from inflate until it asks for
  // it. ran_out_mark is twice the decoded position at which it went, plus
  // one if it went only once there was room for output (stored data, the
  // first call, a member's start): the block was empty at the start of the
  // call at position p when ran_out_mark <= 2p.
  uint64_t ran_out_mark = UINT64_MAX;
  // The latest refill, and the ran_out_mark of the block before it.
  uint64_t refill_at = 0;
  uint64_t refill_after_mark = 0;
  uint64_t member_start_at = 0;  // the latest member's
};

// The result for the request of `count` (at least 1) bytes at `start`,
// given that decoding has reached past its end, stopped exactly at its end
// for want of input the request does not need, or met the end of the data.
int unbuffered_result(const ahead_progress& progress, uint64_t start, unsigned count);

#endif  // VEXT_INPUT_UNBUFFERED_RESULTS_H_
