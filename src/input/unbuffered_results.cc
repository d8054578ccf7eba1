#include "input/unbuffered_results.h"

namespace {

// True when the unbuffered reader, filling the request that ends exactly at
// the position of the corruption, would have met it in that same call:
// inflate goes on decoding codes after the request has filled, as long as
// the input block in hand lasts, but a new member, a block it would have
// had to wait for and a match's copy begin only in the next call.
bool corruption_met_on_arrival(const ahead_progress& p, uint64_t request_start) {
  if (p.corruption_needs_room || p.member_start_at == p.decoded) return false;
  const bool waited_for_refill =
      p.refill_at == p.decoded && !empty_at_call_start(p.previous_block_ran_out, request_start);
  return !waited_for_refill;
}

}  // namespace

// Where the last input block ran out decides between a refill at the start
// of a call (which the unbuffered reader makes whenever the block in hand
// is empty) and one that inflate asks for in the middle of a call.
int unbuffered_result(const ahead_progress& p, data_end end, uint64_t start, unsigned count) {
  const uint64_t stop = start + count;
  const int whole = static_cast<int>(count);
  const int rest = static_cast<int>(p.decoded - start);  // used where decoded < stop
  const bool ran_out_before = empty_at_call_start(p.block_ran_out, start);
  switch (end) {
    case data_end::not_yet:
      return whole;
    case data_end::complete:
      return p.decoded >= stop ? whole : p.decoded > start ? rest : 0;
    case data_end::failed_at_member_end:
      return p.decoded >= stop ? whole : p.decoded > start ? rest : -1;
    case data_end::corrupt:
      if (p.decoded > stop) return whole;
      if (p.decoded == stop && !corruption_met_on_arrival(p, start)) return whole;
      return -1;
    case data_end::cut_short:
      if (p.decoded >= stop) return whole;
      return p.decoded > start && ran_out_before ? rest : -1;
    case data_end::read_error:
      if (ran_out_before) return -1;
      return p.decoded >= stop ? whole : p.decoded > start ? rest : -1;
  }
  return -1;
}
