// The gzip reader in layers, each calling only the ones below it:
//   - this file, the interface: it picks a mode when a reader opens and
//     keeps what the calls have come to (call_phase);
//   - the decoding paths, one per mode: decoding ahead (gz_decode_ahead.h),
//     the unbuffered reader and passing through (gz_unbuffered.h);
//   - the framing (gz_framing.h): the input blocks, the member headers and
//     trailers, and how the data end.
// Another decoding path takes its place beside the others: its own state
// in gz_reader, a mode, and a branch in each call below.
//
// Both decoding paths count each member's data (CRC-32 and length) as
// inflate produces them, and compare the count with the trailer when they
// reach it (gz_framing.cc). A trailer that fails ends the data as a read
// error there would: the call returns what it has placed, the next one
// fails, and nothing after the trailer is read. gz_reader_finish decodes
// on to the end of the member in hand, but never past its trailer.
//
// How the data end is the framing's `end`, set once through end_data or
// end_on_read_error. Where each end is decided:
//   - empty input, a bad first header, a missing, cut or wrong trailer,
//     the end after a member (anything but a good header there), and a
//     read error in a header or trailer: gz_framing.cc;
//   - inside deflate data (inflate's rejection, the input running out, a
//     failed refill): the decoding paths;
//   - a failed read while passing through: gz_unbuffered.cc.
// When the calls return that end is this file's alone, by the phase.
#include "input/gz_reader.h"

#include <cstdlib>
#include <cstring>

#include "input/gz_decode_ahead.h"
#include "input/gz_framing.h"
#include "input/gz_unbuffered.h"

enum class reader_mode {
  decode_ahead,  // decodes into `ahead`, gives results as `unbuffered` would
  unbuffered,    // inflates straight into each caller's buffer
  pass_through,  // the input is no gzip stream: copied unchanged
};

// What the calls have come to. A phase only ever gives way to a later one.
enum class call_phase {
  delivering,  // every call so far has returned whole
  // A call has returned 0, -1 or a short count. Decoding ahead may still
  // owe one call its -1 (input cut short inside deflate data).
  came_short,
  // Every call returns the end the data met (framing's end.how): the
  // unbuffered reader and passing through from the call after the one
  // that met it; decoding ahead from the call unbuffered_result places it
  // in, or after the short one there.
  at_end,
  finished,  // gz_reader_finish has given `verdict`, which every call returns
};

struct gz_reader {
  reader_mode mode;
  gz_framing framing;
  gz_ahead ahead;  // its buffer allocated for decoding ahead only
  call_phase phase;
  gz_end verdict;  // once finished
};

namespace {

// What a call returns once the calls have reached an end that is `how`.
int result_at_end(gz_end how) { return how == gz_end::complete ? 0 : -1; }

void release(gz_reader* r) {
  ahead_close(&r->ahead);
  framing_close(&r->framing);
  free(r);
}

gz_reader* open_reader(FILE* source, const char* fopen_mode, reader_mode mode,
                       inflater_kind decoder, const gz_parallel_setup& parallel = {}) {
  if (fopen_mode == nullptr || strchr(fopen_mode, 'r') == nullptr) return nullptr;
  if (!inflater_available(decoder)) return nullptr;

  gz_reader* r = static_cast<gz_reader*>(malloc(sizeof(gz_reader)));
  if (r == nullptr) return nullptr;
  *r = gz_reader();
  r->mode = mode;
  r->phase = call_phase::delivering;
  const bool ahead_wanted = mode == reader_mode::decode_ahead;
  if (!framing_open(&r->framing, source, decoder, ahead_wanted)) {
    free(r);
    return nullptr;
  }
  if (ahead_wanted && !ahead_open(&r->ahead, &r->framing, parallel)) {
    release(r);
    return nullptr;
  }
  switch (read_first_header(&r->framing)) {
    case input_start::gzip:
      break;
    case input_start::not_gzip:
      r->mode = reader_mode::pass_through;
      break;
    case input_start::empty:
      end_data(&r->framing, data_end::complete, gz_end::complete);
      break;
  }
  return r;
}

// A call in the phases before the end, by the mode's path.
int read_by_mode(gz_reader* r, unsigned char* buffer, unsigned count) {
  gz_framing* f = &r->framing;
  if (r->mode == reader_mode::decode_ahead) {
    const ahead_read read = read_decoding_ahead(f, &r->ahead, buffer, count);
    if (read.calls_at_end) r->phase = call_phase::at_end;
    return read.result;
  }
  if (data_ended(f)) {
    r->phase = call_phase::at_end;
    return result_at_end(f->end.how);
  }
  if (r->mode == reader_mode::pass_through) return read_passing_through(f, buffer, count);
  return read_unbuffered(f, buffer, count);
}

}  // namespace

gz_reader* gz_reader_open(FILE* source, const char* fopen_mode) {
  return gz_reader_open_sharing(source, fopen_mode, 0);
}

gz_reader* gz_reader_open_sharing(FILE* source, const char* fopen_mode, unsigned cpus_taken) {
  return open_reader(source, fopen_mode, reader_mode::decode_ahead, preferred_inflater(),
                     gz_parallel_default_setup(cpus_taken));
}

gz_reader* gz_reader_open_parallel(FILE* source, const char* fopen_mode,
                                   inflater_kind decoder, const gz_parallel_setup& setup) {
  return open_reader(source, fopen_mode, reader_mode::decode_ahead, decoder, setup);
}

gz_reader* gz_reader_open_with(FILE* source, const char* fopen_mode,
                               inflater_kind decoder) {
#if VEXT_PARALLEL_DECODE_FORCE
  return open_reader(source, fopen_mode, reader_mode::decode_ahead, decoder,
                     gz_parallel_default_setup());
#else
  return open_reader(source, fopen_mode, reader_mode::decode_ahead, decoder);
#endif
}

gz_reader* gz_reader_open_unbuffered(FILE* source, const char* fopen_mode) {
  return open_reader(source, fopen_mode, reader_mode::unbuffered, inflater_kind::zlib);
}

int gz_reader_read(gz_reader* r, void* buffer, unsigned count) {
  switch (r->phase) {
    case call_phase::finished:
      return result_at_end(r->verdict);
    case call_phase::at_end:
      return result_at_end(r->framing.end.how);
    case call_phase::delivering:
    case call_phase::came_short:
      break;
  }
  const int result = read_by_mode(r, static_cast<unsigned char*>(buffer), count);
  const bool short_call = result < 0 || static_cast<unsigned>(result) < count;
  if (short_call && r->phase == call_phase::delivering) r->phase = call_phase::came_short;
  return result;
}

unsigned gz_reader_take(gz_reader* r, unsigned size, unsigned most,
                        unsigned char** pieces) {
  if (r->mode != reader_mode::decode_ahead || r->phase == call_phase::finished) return 0;
  return take_decoded_pieces(&r->framing, &r->ahead, size, most, pieces);
}

gz_end gz_reader_finish(gz_reader* r) {
  if (r->phase == call_phase::finished) return r->verdict;
  gz_framing* f = &r->framing;
  gz_end verdict;
  if (r->mode == reader_mode::pass_through)
    verdict = f->end.how;  // complete unless a read failed
  else if (r->phase != call_phase::delivering)
    // A short count from inflate with the data going on: the input ended
    // inside deflate data.
    verdict = data_ended(f) ? f->end.how : gz_end::failed;
  else if (r->mode == reader_mode::decode_ahead)
    verdict = finish_decoding_ahead(f, &r->ahead);
  else
    verdict = finish_unbuffered(f);
  r->phase = call_phase::finished;
  r->verdict = verdict;
  return verdict;
}

void gz_reader_close(gz_reader* r) { release(r); }
