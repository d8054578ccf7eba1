// Decoding ahead is there for speed, under one rule: every call returns
// what the unbuffered reader's call would have, at the end of the data and
// on errors too, and by the end of each call no more of the source has
// been read than that reader would have read. Those results depend on
// where inflate would have stopped within each call, which decoding ahead
// does not see directly. A few devices keep it:
//   - Each input block's last byte is held back from inflate until it asks
//     for more, so that the reader sees when the block really runs out.
//   - That byte is offered first with no room for output, as at the end of
//     a full call: inflate takes it there unless it is data it must place.
//     Which of the two happened is the block's run-out mark
//     (unbuffered_results.h), placed among the starts of the calls.
//   - A refill records the mark of the block before it, so that a fault
//     met right after it can be placed in the call that waited for it.
//   - Past the end of the current request it decodes only the input in
//     hand, never refills and never reads a trailer: more input is read
//     only when a request needs it.
// From those positions unbuffered_result gives each call's result: the
// end met ahead reaches the calls in the call it places it in.
#include "input/gz_decode_ahead.h"

#include <cstdlib>
#include <cstring>

namespace {

// True when the trailer of a member whose data ended at p.decoded is one
// the unbuffered reader reads only after the request that ends at
// `request_stop`: the data end past it, or the member begins where the
// request ends (that reader begins it in the next call).
bool trailer_waits(const ahead_progress& p, uint64_t request_stop) {
  return p.decoded > request_stop ||
         (p.decoded == request_stop && p.member_start_at == request_stop);
}

// Decodes into the free end of the ahead buffer until it is full or the
// data have ended. It reads no input that the unbuffered reader would not
// have read by the end of the request that ends at `request_stop`: past
// that point it decodes only the input in hand, and returns false where it
// would need more, or the trailer after a member. With
// `stop_at_member_end` it also leaves the trailer of every member alone.
bool decode_ahead(gz_framing* f, gz_ahead* a, uint64_t request_stop,
                  bool stop_at_member_end = false) {
  inflater& d = f->decoder;
  ahead_progress& p = f->progress;
  if (a->parallel.active && a->end == 0 && !a->member_end_pending && !data_ended(f)) {
    size_t size = 0;
    if (parallel_lend(&a->parallel, f, &a->buffer, &size)) {
      a->end = static_cast<unsigned>(size);
      return true;
    }
  }
  d.next_out = a->buffer + a->end;
  d.avail_out = ahead_buffer_size - a->end;
  bool decoding = true;
  while (decoding && d.avail_out > 0 && !data_ended(f)) {
    if (a->member_end_pending) {
      if (trailer_waits(p, request_stop) || stop_at_member_end) break;
      a->member_end_pending = false;
      step_to_next_member(f);
      continue;
    }
    gz_parallel* g = &a->parallel;
    if (g->active) {
      if (parallel_run(g, f) == Z_STREAM_END) a->member_end_pending = true;
      continue;
    }
    const uInt room = d.avail_out;
    // A block's last byte is first offered with no room for output, as at
    // the end of a full call: inflate takes it there unless it is data. A
    // member that starts where a call ends is begun only in the next call.
    const bool probing = a->last_byte_shown;
    if (probing) d.avail_out = 0;
    const int result = inflater_run(&d);
    if (probing) {
      d.avail_out = room;
      a->last_byte_shown = false;
      const bool only_with_room = d.avail_in > 0 || p.member_start_at == p.decoded;
      p.block_ran_out = ran_out_at(p.decoded, only_with_room);
      if (result == Z_OK || result == Z_BUF_ERROR) continue;
    }
    if (result == Z_MEM_ERROR) d.avail_out = room;  // nothing counts as delivered
    const uInt produced = room - d.avail_out;
    add_to_member_check(f, d.next_out - produced, produced);
    p.decoded += produced;
    parallel_drop_repeated(g, f, produced);
    if (result == Z_STREAM_END) {
      a->member_end_pending = true;
    } else if (result == Z_BUF_ERROR ||
               (result == Z_OK && d.avail_in == 0 && d.avail_out > 0)) {
      // inflate wants input: it stops with room left only for that. Past
      // the request, only the held byte of the block in hand may be given.
      if (!f->last_byte_held && p.decoded >= request_stop) {
        decoding = false;
        continue;
      }
      if (!f->last_byte_held && parallel_take_over(g, f)) continue;
      const input_taken taken = take_more_input(f);
      if (taken == input_taken::held_byte) a->last_byte_shown = true;
      if (taken != input_taken::nothing) continue;
      if (ferror(f->source))
        end_on_read_error(f, data_end::read_error);
      else if (result == Z_BUF_ERROR)
        end_data(f, data_end::cut_short, gz_end::failed);
      // Otherwise the input has just ended: the next inflate call decodes
      // what it still holds, or finds nothing more.
    } else if (result < 0) {
      p.corruption_needs_room = d.fault_needs_room;
      end_data(f, data_end::corrupt, gz_end::failed);
    }
  }
  a->end = ahead_buffer_size - d.avail_out;
  return decoding && !(a->member_end_pending && trailer_waits(p, request_stop));
}

}  // namespace

bool ahead_open(gz_ahead* a, gz_framing* f, const gz_parallel_setup& setup) {
  *a = gz_ahead();
  a->own = static_cast<unsigned char*>(malloc(ahead_buffer_size));
  a->buffer = a->own;
  return a->own != nullptr && parallel_open(&a->parallel, f, setup);
}

void ahead_close(gz_ahead* a) {
  parallel_close(&a->parallel);
  free(a->own);
}

ahead_read read_decoding_ahead(gz_framing* f, gz_ahead* a, unsigned char* buffer,
                               unsigned count) {
  ahead_progress& p = f->progress;
  if (count == 0) {
    // The unbuffered reader fails a request of nothing once it has met a
    // failure at a member end, which a call that returned whole may have.
    if (f->end.where == data_end::failed_at_member_end && p.decoded <= a->delivered)
      return {-1, true};
    return {0, false};
  }

  // The unbuffered reader refills at the start of every call that finds
  // the block in hand empty.
  // The parallel decoder reads the source itself.
  if (!data_ended(f) && !a->parallel.active && f->decoder.avail_in == 0 && !f->last_byte_held &&
      empty_at_call_start(p.block_ran_out, a->delivered) && !refill_recorded(f) &&
      ferror(f->source))
    end_on_read_error(f, data_end::read_error);

  // Copy until the request is filled and at least one more byte is
  // decoded, or decoding further would need input that the request does
  // not, or the end is known.
  const uint64_t stop = a->delivered + count;
  unsigned placed = 0;
  bool stopped_short = false;
  for (;;) {
    unsigned take = a->end - a->start;
    if (take > count - placed) take = count - placed;
    memcpy(buffer + placed, a->buffer + a->start, take);
    a->start += take;
    placed += take;
    if (data_ended(f) ||
        (placed == count && (a->start < a->end || stopped_short)))
      break;
    // A lent piece is used up here; decoding goes on in the own buffer.
    if (a->start == a->end) {
      a->start = a->end = 0;
      a->buffer = a->own;
    }
    if (a->end == ahead_buffer_size) {
      memmove(a->buffer, a->buffer + a->start, a->end - a->start);
      a->end -= a->start;
      a->start = 0;
    }
    stopped_short = !decode_ahead(f, a, stop);
  }

  const int result = unbuffered_result(p, f->end.where, a->delivered, count);
  if (result > 0) a->delivered += static_cast<unsigned>(result);
  // After a short count the unbuffered reader has met the end too, but
  // for input cut short inside deflate data: that it meets in the next
  // call, and unbuffered_result gives that call's -1 itself.
  const bool calls_at_end =
      result <= 0 || (result < static_cast<int>(count) && f->end.where != data_end::cut_short);
  return {result, calls_at_end};
}

unsigned take_decoded_pieces(gz_framing* f, gz_ahead* a, unsigned size, unsigned most,
                             unsigned char** pieces) {
  if (data_ended(f)) return 0;
  // Each of those calls needs a byte decoded past its end, and must not be
  // one that begins by refilling an empty block.
  const uint64_t start = a->delivered;
  const uint64_t available = a->end - a->start;
  uint64_t count = available > 0 ? (available - 1) / size : 0;
  if (count > most) count = most;
  // While the parallel decoder is active, the bytes in hand are its, and
  // it has read the input past them: every call among them would have
  // found input, by a refill at its start if need be, so its mark (left
  // from before it took over) does not bound them.
  const run_out_mark ran_out = f->progress.block_ran_out;
  if (has_run_out(ran_out) && !a->parallel.active) {
    if (empty_at_call_start(ran_out, start)) return 0;
    const uint64_t calls_with_input = (last_call_start_with_input(ran_out) - start) / size + 1;
    if (calls_with_input < count) count = calls_with_input;
  }
  if (count == 0) return 0;
  *pieces = a->buffer + a->start;
  a->start += static_cast<unsigned>(count * size);
  a->delivered += count * size;
  return static_cast<unsigned>(count);
}

gz_end finish_decoding_ahead(gz_framing* f, gz_ahead* a) {
  ahead_progress& p = f->progress;
  // The member that holds the last byte delivered has been checked once
  // a later one has begun by then; what decoding ahead found past that
  // member is not looked at.
  if (p.member_start_at >= a->delivered) return gz_end::complete;
  // Whatever it has met ahead, inside that member or at its end, is the
  // verdict: decoding on would meet it as well.
  if (data_ended(f)) return verdict_short_of_end(f);
  while (!a->member_end_pending && !data_ended(f)) {
    a->start = a->end = 0;  // never delivered
    a->buffer = a->own;
    decode_ahead(f, a, UINT64_MAX, true);
  }
  if (data_ended(f)) return verdict_short_of_end(f);
  a->member_end_pending = false;
  if (!check_trailer(f)) return f->end.how;
  return gz_end::complete;
}
