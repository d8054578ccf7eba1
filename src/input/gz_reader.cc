// The gzip reader has three modes (reader_mode). The unbuffered reader is
// the measure: it inflates straight into each caller's buffer, refilling
// its input block at the start of a call that finds it empty and whenever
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

// The result of a call cut short by a read error: what it has delivered, or
// -1 when that is nothing. Later calls fail.
int after_read_error(gz_reader* r, unsigned delivered) {
  r->status = Z_ERRNO;
  return delivered > 0 ? static_cast<int>(delivered) : -1;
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
    if (delivered < count && ferror(r->source)) return after_read_error(r, delivered);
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

int read_unbuffered(gz_reader* r, unsigned char* buffer, unsigned count) {
  r->decoder.next_out = buffer;
  r->decoder.avail_out = count;
  while (r->decoder.avail_out > 0) {
    if (r->decoder.avail_in == 0 && !r->input_ended && !refill(r) &&
        ferror(r->source))
      return after_read_error(r, count - r->decoder.avail_out);
    r->status = inflate_counted(r);
    if (r->status < 0) return -1;
    if (r->status == Z_STREAM_END) {
      step_to_next_member(r);
      // A read error or a bad trailer: the member's bytes go out first.
      if (r->status < 0) {
        const unsigned delivered = count - r->decoder.avail_out;
        return delivered > 0 ? static_cast<int>(delivered) : -1;
      }
    }
    if (r->status != Z_OK || r->input_ended) break;
  }
  return static_cast<int>(count - r->decoder.avail_out);
}

// Decodes and drops the rest of the current member, then checks its
// trailer; reads nothing after it.
gz_end finish_member_unbuffered(gz_reader* r) {
  unsigned char scratch[4096];
  for (;;) {
    if (r->decoder.avail_in == 0 && !r->input_ended && !refill(r) && ferror(r->source)) {
      r->status = Z_ERRNO;
      return gz_end::failed;
    }
    r->decoder.next_out = scratch;
    r->decoder.avail_out = sizeof scratch;
    r->status = inflate_counted(r);
    if (r->status < 0) return gz_end::failed;
    if (r->status == Z_STREAM_END) break;
    // inflate stopped with room left and no input to come: cut short.
    if (r->input_ended && r->decoder.avail_in == 0 && r->decoder.avail_out > 0) {
      r->status = Z_BUF_ERROR;
      return gz_end::failed;
    }
  }
  if (!check_trailer(r)) return failure_kind(r);
  r->status = Z_STREAM_END;
  return gz_end::complete;
}

// How the data end once a call has come back short, in every mode.
gz_end end_met(gz_reader* r) {
  if (r->mode == reader_mode::decode_ahead)
    return r->end_result.ended && r->end_result.result == 0 ? gz_end::complete
                                                             : failure_kind(r);
  if (r->status == Z_STREAM_END) return gz_end::complete;
  // A short count from inflate with the status still Z_OK: the input ended
  // inside deflate data.
  return failure_kind(r);
}

gz_end finish_unbuffered(gz_reader* r) {
  if (r->status < 0) return r->damage;  // a trailer failed, or the header after a good one
  if (r->status == Z_STREAM_END) return gz_end::complete;
  if (r->progress.member_start_at >= r->progress.decoded) return gz_end::complete;
  return finish_member_unbuffered(r);
}

gz_reader* open_reader(FILE* source, const char* mode_letters, reader_mode mode,
                       inflater_kind decoder) {
  if (mode_letters == nullptr || strchr(mode_letters, 'r') == nullptr) return nullptr;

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
  r->progress = ahead_progress();
  r->end_result = outcome();
  read_first_header(r);
  // Passing through needs no held byte.
  if (r->mode == reader_mode::pass_through && r->last_byte_held) {
    r->last_byte_held = false;
    r->decoder.avail_in++;
  }
  if (r->status < 0) r->end_result = {true, -1};
  if (r->status == Z_STREAM_END) r->end_result = {true, 0};
  return r;
}

}  // namespace

gz_reader* gz_reader_open(FILE* source, const char* mode) {
  return open_reader(source, mode, reader_mode::decode_ahead, preferred_inflater());
}

gz_reader* gz_reader_open_with(FILE* source, const char* mode, inflater_kind decoder) {
  return open_reader(source, mode, reader_mode::decode_ahead, decoder);
}

gz_reader* gz_reader_open_unbuffered(FILE* source, const char* mode) {
  return open_reader(source, mode, reader_mode::unbuffered, inflater_kind::zlib);
}

int gz_reader_read(gz_reader* r, void* buffer, unsigned count) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  int result;
  if (r->mode == reader_mode::decode_ahead)
    result = read_decoding_ahead(r, out, count);
  else if (r->status < 0)
    result = -1;
  else if (r->status == Z_STREAM_END)
    result = 0;
  else if (r->mode == reader_mode::pass_through)
    result = read_passing_through(r, out, count);
  else
    result = read_unbuffered(r, out, count);
  if (result < 0 || static_cast<unsigned>(result) < count) r->returned_short = true;
  return result;
}

unsigned gz_reader_take(gz_reader* r, unsigned size, unsigned most,
                        unsigned char** pieces) {
  if (r->mode != reader_mode::decode_ahead) return 0;
  return take_decoded_pieces(r, size, most, pieces);
}

gz_end gz_reader_finish(gz_reader* r) {
  if (r->finished) return r->verdict;
  gz_end verdict;
  if (r->mode == reader_mode::pass_through)
    verdict = r->status < 0 ? gz_end::failed : gz_end::complete;  // a read error
  else if (r->returned_short)
    verdict = end_met(r);
  else if (r->mode == reader_mode::decode_ahead)
    verdict = finish_decoding_ahead(r);
  else
    verdict = finish_unbuffered(r);
  // Every mode leaves Z_ERRNO where a failed read ended the data.
  if (verdict == gz_end::failed && r->status == Z_ERRNO) verdict = gz_end::read_error;
  r->finished = true;
  r->verdict = verdict;
  // Later reads end as the verdict says.
  if (r->mode == reader_mode::decode_ahead) {
    r->end_result = {true, verdict == gz_end::complete ? 0 : -1};
  } else {
    r->status = verdict == gz_end::complete ? Z_STREAM_END
                : r->status < 0                ? r->status
                                               : Z_DATA_ERROR;
  }
  return verdict;
}

void gz_reader_close(gz_reader* r) { release(r, true); }
