// The gzip reader has three modes (reader_mode), which open_reader alone
// sets from what the input begins with. The unbuffered reader is the
// measure: it inflates straight into each caller's buffer, refilling its
// input block at the start of a call that finds it empty and whenever
// inflate asks. Pass-through copies input that is no gzip stream.
//
// Decoding ahead (gz_decode_ahead.cc) is there for speed, under one rule:
// every call returns what the unbuffered reader's call would have, at the
// end of the data and on errors too, and by the end of each call no more
// of the source has been read than that reader would have read. Those
// results depend on where inflate would have stopped within each call,
// which decoding ahead does not see directly. A few devices keep it:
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
// From those positions unbuffered_result gives each call's result.
//
// Both readers count each member's data (CRC-32 and length) as inflate
// produces them, and compare the count with the trailer when they reach
// it (gz_framing.cc). A trailer that fails ends the data as a read error
// there would: the call returns what it has placed, the next one fails,
// and nothing after the trailer is read. gz_reader_finish decodes on to
// the end of the member in hand, but never past its trailer.
//
// How the data end is one state, `end`, set once through end_data or
// end_on_read_error (below). Where each end is decided:
//   - empty input: open_reader;
//   - a bad first header, a missing, cut or wrong trailer, the end after
//     a member (anything but a good header there), and a read error in a
//     header or trailer: gz_framing.cc;
//   - inside deflate data (inflate's rejection, the input running out, a
//     failed refill): read_unbuffered and finish_member_unbuffered here,
//     decode_ahead and read_decoding_ahead in gz_decode_ahead.cc;
//   - a failed read while passing through: read_passing_through.
// The unbuffered and pass-through readers return the end from every call
// after the one that met it; decoding ahead returns it from the call
// unbuffered_result places it in, and from every call after the one that
// came back short there (calls_at_end). Once gz_reader_finish has given
// its verdict, every call returns that.
#include "input/gz_reader.h"

#include <cstdlib>
#include <cstring>

#include "input/gz_reader_state.h"

namespace {

void release(gz_reader* r, bool inflate_ready) {
  if (inflate_ready) inflater_end(&r->decoder);
  free(r->ahead);
  free(r->input_buffer);
  free(r);
}

// The result of a call that met a failure after placing `delivered`
// bytes: those, or -1 when there are none.
int delivered_before_failure(unsigned delivered) {
  return delivered > 0 ? static_cast<int>(delivered) : -1;
}

// Where unbuffered inflate gave up on the data: the input ran out inside
// them, or it rejected them.
data_end where_inflate_failed(int result) {
  return result == Z_BUF_ERROR ? data_end::cut_short : data_end::corrupt;
}

int read_passing_through(gz_reader* r, unsigned char* buffer, unsigned count) {
  unsigned buffered = r->decoder.avail_in < count ? r->decoder.avail_in : count;
  memcpy(buffer, r->decoder.next_in, buffered);
  r->decoder.next_in += buffered;
  r->decoder.avail_in -= buffered;
  unsigned delivered = buffered;
  if (delivered < count) {
    delivered += static_cast<unsigned>(
        fread(buffer + delivered, 1, count - delivered, r->source));
    if (delivered < count && ferror(r->source)) {
      end_on_read_error(r, data_end::read_error);
      return delivered_before_failure(delivered);
    }
  }
  return static_cast<int>(delivered);
}

// One inflate call into the caller's buffer, its output counted towards
// the member's trailer check.
int inflate_counted(gz_reader* r) {
  unsigned char* const out = r->decoder.next_out;
  const int result = inflater_run(&r->decoder);
  const size_t produced = static_cast<size_t>(r->decoder.next_out - out);
  add_to_member_check(r, out, produced);
  r->progress.decoded += produced;
  return result;
}

// The unbuffered reader refills an empty input block before inflating.
// Returns false where that read failed, which ends the data.
bool refill_if_empty(gz_reader* r) {
  if (r->decoder.avail_in > 0 || r->input_ended || refill(r) || !ferror(r->source))
    return true;
  end_on_read_error(r, data_end::read_error);
  return false;
}

int read_unbuffered(gz_reader* r, unsigned char* buffer, unsigned count) {
  r->decoder.next_out = buffer;
  r->decoder.avail_out = count;
  while (r->decoder.avail_out > 0) {
    if (!refill_if_empty(r)) return delivered_before_failure(count - r->decoder.avail_out);
    r->status = inflate_counted(r);
    if (r->status < 0) {
      end_data(r, where_inflate_failed(r->status), gz_end::failed);
      return -1;
    }
    if (r->status == Z_STREAM_END) {
      step_to_next_member(r);
      // A read error or a bad trailer: the member's bytes go out first.
      if (data_ended(r) && r->end.how != gz_end::complete)
        return delivered_before_failure(count - r->decoder.avail_out);
    }
    if (data_ended(r) || r->input_ended) break;
  }
  return static_cast<int>(count - r->decoder.avail_out);
}

// Decodes and drops the rest of the current member, then checks its
// trailer; reads nothing after it.
gz_end finish_member_unbuffered(gz_reader* r) {
  unsigned char scratch[4096];
  for (;;) {
    if (!refill_if_empty(r)) return r->end.how;
    r->decoder.next_out = scratch;
    r->decoder.avail_out = sizeof scratch;
    r->status = inflate_counted(r);
    if (r->status < 0) {
      end_data(r, where_inflate_failed(r->status), gz_end::failed);
      return r->end.how;
    }
    if (r->status == Z_STREAM_END) break;
    // inflate stopped with room left and no input to come: cut short.
    if (r->input_ended && r->decoder.avail_in == 0 && r->decoder.avail_out > 0) {
      end_data(r, data_end::cut_short, gz_end::failed);
      return r->end.how;
    }
  }
  if (!check_trailer(r)) return r->end.how;
  return gz_end::complete;
}

gz_end finish_unbuffered(gz_reader* r) {
  if (data_ended(r)) return verdict_short_of_end(r);
  if (r->progress.member_start_at >= r->progress.decoded) return gz_end::complete;
  return finish_member_unbuffered(r);
}

gz_reader* open_reader(FILE* source, const char* fopen_mode, reader_mode mode,
                       inflater_kind decoder) {
  if (fopen_mode == nullptr || strchr(fopen_mode, 'r') == nullptr) return nullptr;

  gz_reader* r = static_cast<gz_reader*>(calloc(1, sizeof(gz_reader)));
  if (r == nullptr) return nullptr;
  r->mode = mode;
  r->input_buffer =
      static_cast<unsigned char*>(malloc(put_back_room + input_buffer_size));
  const bool ahead_wanted = mode == reader_mode::decode_ahead;
  if (ahead_wanted) r->ahead = static_cast<unsigned char*>(malloc(ahead_buffer_size));
  if (r->input_buffer == nullptr || (ahead_wanted && r->ahead == nullptr)) {
    release(r, false);
    return nullptr;
  }
  if (!inflater_available(decoder) || !inflater_start(&r->decoder, decoder)) {
    release(r, false);
    return nullptr;
  }
  r->source = source;
  r->decoder.next_in = r->input_buffer + put_back_room;
  r->decoder.avail_in = 0;
  r->status = Z_OK;
  r->end = reader_end();
  r->progress = ahead_progress();
  switch (read_first_header(r)) {
    case input_start::gzip:
      break;
    case input_start::not_gzip:
      r->mode = reader_mode::pass_through;
      // Passing through needs no held byte.
      if (r->last_byte_held) {
        r->last_byte_held = false;
        r->decoder.avail_in++;
      }
      break;
    case input_start::empty:
      end_data(r, data_end::complete, gz_end::complete);
      break;
  }
  return r;
}

}  // namespace

void end_data(gz_reader* r, data_end where, gz_end how, bool in_header) {
  if (data_ended(r)) return;
  r->end.where = where;
  r->end.how = how;
  r->end.in_header = in_header;
}

void end_on_read_error(gz_reader* r, data_end where, bool in_header) {
  end_data(r, where, gz_end::read_error, in_header);
}

gz_reader* gz_reader_open(FILE* source, const char* fopen_mode) {
  return open_reader(source, fopen_mode, reader_mode::decode_ahead, preferred_inflater());
}

gz_reader* gz_reader_open_with(FILE* source, const char* fopen_mode,
                               inflater_kind decoder) {
  return open_reader(source, fopen_mode, reader_mode::decode_ahead, decoder);
}

gz_reader* gz_reader_open_unbuffered(FILE* source, const char* fopen_mode) {
  return open_reader(source, fopen_mode, reader_mode::unbuffered, inflater_kind::zlib);
}

int gz_reader_read(gz_reader* r, void* buffer, unsigned count) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  int result;
  if (r->finished)
    result = result_at_end(r->verdict);
  else if (r->mode == reader_mode::decode_ahead)
    result = read_decoding_ahead(r, out, count);
  else if (data_ended(r))
    result = result_at_end(r->end.how);
  else if (r->mode == reader_mode::pass_through)
    result = read_passing_through(r, out, count);
  else
    result = read_unbuffered(r, out, count);
  if (result < 0 || static_cast<unsigned>(result) < count) r->returned_short = true;
  return result;
}

unsigned gz_reader_take(gz_reader* r, unsigned size, unsigned most,
                        unsigned char** pieces) {
  if (r->mode != reader_mode::decode_ahead || r->finished) return 0;
  return take_decoded_pieces(r, size, most, pieces);
}

gz_end gz_reader_finish(gz_reader* r) {
  if (r->finished) return r->verdict;
  gz_end verdict;
  if (r->mode == reader_mode::pass_through)
    verdict = r->end.how;  // complete unless a read failed
  else if (r->returned_short)
    // A short count from inflate with the data going on: the input ended
    // inside deflate data.
    verdict = data_ended(r) ? r->end.how : gz_end::failed;
  else if (r->mode == reader_mode::decode_ahead)
    verdict = finish_decoding_ahead(r);
  else
    verdict = finish_unbuffered(r);
  r->finished = true;
  r->verdict = verdict;
  return verdict;
}

void gz_reader_close(gz_reader* r) { release(r, true); }
