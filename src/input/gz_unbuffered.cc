// The unbuffered reader refills its input block at the start of a call
// that finds it empty and whenever inflate asks; decoding ahead reproduces
// exactly that, so any change here changes what it must match.
#include "input/gz_unbuffered.h"

#include <cstring>

namespace {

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

// One inflate call into the caller's buffer, its output counted towards
// the member's trailer check.
int inflate_counted(gz_framing* f) {
  unsigned char* const out = f->decoder.next_out;
  const int result = inflater_run(&f->decoder);
  const size_t produced = static_cast<size_t>(f->decoder.next_out - out);
  add_to_member_check(f, out, produced);
  f->progress.decoded += produced;
  return result;
}

// The unbuffered reader refills an empty input block before inflating.
// Returns false where that read failed, which ends the data.
bool refill_if_empty(gz_framing* f) {
  if (f->decoder.avail_in > 0 || f->input_ended || refill(f) || !ferror(f->source))
    return true;
  end_on_read_error(f, data_end::read_error);
  return false;
}

// Decodes and drops the rest of the current member, then checks its
// trailer; reads nothing after it.
gz_end finish_member(gz_framing* f) {
  unsigned char scratch[4096];
  for (;;) {
    if (!refill_if_empty(f)) return f->end.how;
    f->decoder.next_out = scratch;
    f->decoder.avail_out = sizeof scratch;
    const int status = inflate_counted(f);
    if (status < 0) {
      end_data(f, where_inflate_failed(status), gz_end::failed);
      return f->end.how;
    }
    if (status == Z_STREAM_END) break;
    // inflate stopped with room left and no input to come: cut short.
    if (f->input_ended && f->decoder.avail_in == 0 && f->decoder.avail_out > 0) {
      end_data(f, data_end::cut_short, gz_end::failed);
      return f->end.how;
    }
  }
  if (!check_trailer(f)) return f->end.how;
  return gz_end::complete;
}

}  // namespace

int read_passing_through(gz_framing* f, unsigned char* buffer, unsigned count) {
  unsigned buffered = f->decoder.avail_in < count ? f->decoder.avail_in : count;
  memcpy(buffer, f->decoder.next_in, buffered);
  f->decoder.next_in += buffered;
  f->decoder.avail_in -= buffered;
  unsigned delivered = buffered;
  if (delivered < count) {
    delivered += static_cast<unsigned>(
        fread(buffer + delivered, 1, count - delivered, f->source));
    if (delivered < count && ferror(f->source)) {
      end_on_read_error(f, data_end::read_error);
      return delivered_before_failure(delivered);
    }
  }
  return static_cast<int>(delivered);
}

int read_unbuffered(gz_framing* f, unsigned char* buffer, unsigned count) {
  f->decoder.next_out = buffer;
  f->decoder.avail_out = count;
  while (f->decoder.avail_out > 0) {
    if (!refill_if_empty(f)) return delivered_before_failure(count - f->decoder.avail_out);
    const int status = inflate_counted(f);
    if (status < 0) {
      end_data(f, where_inflate_failed(status), gz_end::failed);
      return -1;
    }
    if (status == Z_STREAM_END) {
      step_to_next_member(f);
      // A read error or a bad trailer: the member's bytes go out first.
      if (data_ended(f) && f->end.how != gz_end::complete)
        return delivered_before_failure(count - f->decoder.avail_out);
    }
    if (data_ended(f) || f->input_ended) break;
  }
  return static_cast<int>(count - f->decoder.avail_out);
}

gz_end finish_unbuffered(gz_framing* f) {
  if (data_ended(f)) return verdict_short_of_end(f);
  if (f->progress.member_start_at >= f->progress.decoded) return gz_end::complete;
  return finish_member(f);
}
