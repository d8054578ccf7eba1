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

// How the decoded data end, once the reader has met it.
enum class data_end {
  not_yet,
  complete,              // no member follows
  failed_at_member_end,  // a bad first header; a missing, cut or wrong
                         // trailer; a read error in a header or trailer
  corrupt,               // inflate rejected the data
  cut_short,             // the input ended inside deflate data
  read_error,            // a refill failed inside deflate data
};

// When an input block ran out, placed among the starts of the unbuffered
// reader's calls. That reader refills at the start of a call that finds
// its block empty, and otherwise only when inflate asks in the middle of a
// call, so which of the two it did depends on this.
//
// A block that ran out at decoded position p was empty at the start of the
// call at p when inflate gave up its last byte with no room for output (as
// at the end of a full call). When inflate took that byte only once it had
// room (stored data, the first call, a member's start), the block ran out
// inside the call at p. The mark holds 2p, plus one in the second case, so
// that one comparison orders it against a call's start.
struct run_out_mark {
  uint64_t twice_position = UINT64_MAX;  // UINT64_MAX: the block has not run out
};

inline run_out_mark ran_out_at(uint64_t position, bool only_with_room) {
  return {2 * position + (only_with_room || position == 0 ? 1 : 0)};
}

inline bool has_run_out(run_out_mark mark) { return mark.twice_position != UINT64_MAX; }

// True when the block was already empty at the start of the call that
// begins at `call_start` (false while it has not run out).
inline bool empty_at_call_start(run_out_mark mark, uint64_t call_start) {
  return mark.twice_position <= 2 * call_start;
}

// The latest call start at which the block still held input. Requires
// has_run_out(mark).
inline uint64_t last_call_start_with_input(run_out_mark mark) {
  return (mark.twice_position - 1) / 2;
}

struct ahead_progress {
  uint64_t decoded = 0;
  bool corruption_needs_room = false;  // met only by inflate with room for output
  // Each input block's last byte is kept from inflate until it asks for
  // it; this marks when it went.
  run_out_mark block_ran_out;
  // The latest refill, and when the block before it ran out.
  uint64_t refill_at = 0;
  run_out_mark previous_block_ran_out = {0};
  uint64_t member_start_at = 0;  // the latest member's
};

// The result for the request of `count` (at least 1) bytes at `start`,
// given that decoding has reached past its end, stopped exactly at its end
// for want of input the request does not need, or met the end of the data
// (`end`, at progress.decoded).
int unbuffered_result(const ahead_progress& progress, data_end end, uint64_t start,
                      unsigned count);

#endif  // VEXT_INPUT_UNBUFFERED_RESULTS_H_
