// Decoding ahead: gz_reader.cc's overview gives the rule it keeps and the
// devices that keep it.
#include <cstring>

#include "input/gz_reader_state.h"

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
bool decode_ahead(gz_reader* r, uint64_t request_stop, bool stop_at_member_end = false) {
  inflater& d = r->decoder;
  ahead_progress& p = r->progress;
  d.next_out = r->ahead + r->ahead_end;
  d.avail_out = ahead_buffer_size - r->ahead_end;
  bool decoding = true;
  while (decoding && d.avail_out > 0 && !data_ended(r)) {
    if (r->member_end_pending) {
      if (trailer_waits(p, request_stop) || stop_at_member_end) break;
      r->member_end_pending = false;
      step_to_next_member(r);
      continue;
    }
    const uInt room = d.avail_out;
    // A block's last byte is first offered with no room for output, as at
    // the end of a full call: inflate takes it there unless it is data. A
    // member that starts where a call ends is begun only in the next call.
    const bool probing = r->last_byte_shown;
    if (probing) d.avail_out = 0;
    r->status = inflater_run(&d);
    const int result = r->status;
    if (probing) {
      d.avail_out = room;
      r->last_byte_shown = false;
      const bool only_with_room = d.avail_in > 0 || p.member_start_at == p.decoded;
      p.block_ran_out = ran_out_at(p.decoded, only_with_room);
      if (result == Z_OK || result == Z_BUF_ERROR) continue;
    }
    if (result == Z_MEM_ERROR) d.avail_out = room;  // nothing counts as delivered
    const uInt produced = room - d.avail_out;
    add_to_member_check(r, d.next_out - produced, produced);
    p.decoded += produced;
    if (result == Z_STREAM_END) {
      r->member_end_pending = true;
    } else if (result == Z_BUF_ERROR ||
               (result == Z_OK && d.avail_in == 0 && d.avail_out > 0)) {
      // inflate wants input: it stops with room left only for that. Past
      // the request, only the held byte of the block in hand may be given.
      if (!r->last_byte_held && p.decoded >= request_stop) {
        decoding = false;
        continue;
      }
      const input_taken taken = take_more_input(r);
      if (taken == input_taken::held_byte) r->last_byte_shown = true;
      if (taken != input_taken::nothing) continue;
      if (ferror(r->source))
        end_on_read_error(r, data_end::read_error);
      else if (result == Z_BUF_ERROR)
        end_data(r, data_end::cut_short, gz_end::failed);
      // Otherwise the input has just ended: the next inflate call decodes
      // what it still holds, or finds nothing more.
    } else if (result < 0) {
      p.corruption_needs_room = d.fault_needs_room;
      end_data(r, data_end::corrupt, gz_end::failed);
    }
  }
  r->ahead_end = ahead_buffer_size - d.avail_out;
  return decoding && !(r->member_end_pending && trailer_waits(p, request_stop));
}

}  // namespace

int read_decoding_ahead(gz_reader* r, unsigned char* buffer, unsigned count) {
  if (r->calls_at_end) return result_at_end(r->end.how);
  ahead_progress& p = r->progress;
  if (count == 0) {
    // The unbuffered reader fails a request of nothing once it has met a
    // failure at a member end, which a call that returned whole may have.
    if (r->end.where == data_end::failed_at_member_end && p.decoded <= r->delivered) {
      r->calls_at_end = true;
      return -1;
    }
    return 0;
  }

  // The unbuffered reader refills at the start of every call that finds
  // the block in hand empty.
  if (!data_ended(r) && r->decoder.avail_in == 0 && !r->last_byte_held &&
      empty_at_call_start(p.block_ran_out, r->delivered) && !refill_recorded(r) &&
      ferror(r->source))
    end_on_read_error(r, data_end::read_error);

  // Copy until the request is filled and at least one more byte is
  // decoded, or decoding further would need input that the request does
  // not, or the end is known.
  const uint64_t stop = r->delivered + count;
  unsigned placed = 0;
  bool stopped_short = false;
  for (;;) {
    unsigned take = r->ahead_end - r->ahead_start;
    if (take > count - placed) take = count - placed;
    memcpy(buffer + placed, r->ahead + r->ahead_start, take);
    r->ahead_start += take;
    placed += take;
    if (data_ended(r) ||
        (placed == count && (r->ahead_start < r->ahead_end || stopped_short)))
      break;
    if (r->ahead_start == r->ahead_end) r->ahead_start = r->ahead_end = 0;
    if (r->ahead_end == ahead_buffer_size) {
      memmove(r->ahead, r->ahead + r->ahead_start, r->ahead_end - r->ahead_start);
      r->ahead_end -= r->ahead_start;
      r->ahead_start = 0;
    }
    stopped_short = !decode_ahead(r, stop);
  }

  const int result = unbuffered_result(p, r->end.where, r->delivered, count);
  if (result > 0) r->delivered += static_cast<unsigned>(result);
  // After a short count the unbuffered reader has met the end too, but
  // for input cut short inside deflate data: that it meets in the next
  // call, and unbuffered_result gives that call's -1 itself.
  if (result <= 0 || (result < static_cast<int>(count) && r->end.where != data_end::cut_short))
    r->calls_at_end = true;
  return result;
}

unsigned take_decoded_pieces(gz_reader* r, unsigned size, unsigned most,
                             unsigned char** pieces) {
  if (data_ended(r)) return 0;
  // Each of those calls needs a byte decoded past its end, and must not be
  // one that begins by refilling an empty block.
  const uint64_t start = r->delivered;
  const uint64_t available = r->ahead_end - r->ahead_start;
  uint64_t count = available > 0 ? (available - 1) / size : 0;
  if (count > most) count = most;
  const run_out_mark ran_out = r->progress.block_ran_out;
  if (has_run_out(ran_out)) {
    if (empty_at_call_start(ran_out, start)) return 0;
    const uint64_t calls_with_input = (last_call_start_with_input(ran_out) - start) / size + 1;
    if (calls_with_input < count) count = calls_with_input;
  }
  if (count == 0) return 0;
  *pieces = r->ahead + r->ahead_start;
  r->ahead_start += static_cast<unsigned>(count * size);
  r->delivered += count * size;
  return static_cast<unsigned>(count);
}

gz_end finish_decoding_ahead(gz_reader* r) {
  ahead_progress& p = r->progress;
  // The member that holds the last byte delivered has been checked once
  // a later one has begun by then; what decoding ahead found past that
  // member is not looked at.
  if (p.member_start_at >= r->delivered) return gz_end::complete;
  // Whatever it has met ahead, inside that member or at its end, is the
  // verdict: decoding on would meet it as well.
  if (data_ended(r)) return verdict_short_of_end(r);
  while (!r->member_end_pending && !data_ended(r)) {
    r->ahead_start = r->ahead_end = 0;  // never delivered
    decode_ahead(r, UINT64_MAX, true);
  }
  if (data_ended(r)) return verdict_short_of_end(r);
  r->member_end_pending = false;
  if (!check_trailer(r)) return r->end.how;
  return gz_end::complete;
}
