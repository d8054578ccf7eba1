#include "input/gz_reader.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "input/unbuffered_results.h"

namespace {

enum {
  input_buffer_size = 16384,
  // Room in front of the fill area, so that the two bytes of a failed first
  // magic can always be put back in front of the unread input.
  put_back_room = 2,
  // Decoded bytes held ahead of the callers. inflate runs several times
  // faster in windows this large than in 512-byte ones.
  ahead_buffer_size = 65536,
  end_of_input = -1,
};

enum : int {
  flag_hcrc = 0x02,
  flag_extra = 0x04,
  flag_name = 0x08,
  flag_comment = 0x10,
  flag_reserved = 0xE0,
};

}  // namespace

// Decoding ahead keeps every result the same as decoding straight into each
// caller's buffer (the unbuffered reader), call for call: `progress`
// records what unbuffered_result needs to tell each result.
struct gz_reader {
  z_stream decoder;  // next_in/avail_in describe the unread input inflate sees
  FILE* source;
  unsigned char* input_buffer;  // put_back_room + input_buffer_size bytes
  int status;                   // a zlib result code
  bool input_ended;
  bool transparent;
  bool first_header_done;

  unsigned char* ahead;  // null in the unbuffered reader
  unsigned ahead_start, ahead_end;  // the decoded bytes not yet delivered
  uint64_t delivered;
  ahead_progress progress;
  bool member_end_pending;  // a member's data ended past the latest request
  int final_result;         // 0 or -1 once a call has returned it; 1 before
  bool last_byte_held;      // the input block's last byte, kept from inflate
  bool last_byte_shown;     // given to inflate; where it goes is not known yet
};

namespace {

// Refills input_buffer; returns false (setting input_ended) when no byte came.
bool refill(gz_reader* r) {
  unsigned char* fill = r->input_buffer + put_back_room;
  size_t count = fread(fill, 1, input_buffer_size, r->source);
  if (count == 0) {
    r->input_ended = true;
    return false;
  }
  r->decoder.next_in = fill;
  r->decoder.avail_in = static_cast<uInt>(count);
  if (r->ahead != nullptr) {
    r->decoder.avail_in--;
    r->last_byte_held = true;
  }
  return true;
}

uint64_t ran_out_mark(uint64_t position, bool needed_room) {
  return 2 * position + (needed_room || position == 0 ? 1 : 0);
}

bool refill_recorded(gz_reader* r) {
  const uint64_t previous_mark = r->progress.ran_out_mark;
  if (r->input_ended || !refill(r)) return false;
  r->progress.refill_at = r->progress.decoded;
  r->progress.refill_after_mark = previous_mark;
  r->progress.ran_out_mark = UINT64_MAX;
  return true;
}

// Makes at least one more input byte visible: the held last byte of the
// block, or a new block. False when none came. `for_inflate` tells that
// inflate asked; decode_ahead then finds out where the held byte goes.
bool take_more_input(gz_reader* r, bool for_inflate) {
  if (!r->last_byte_held) {
    if (!refill_recorded(r)) return false;
    if (r->decoder.avail_in > 0 || !r->last_byte_held) return true;
  }
  r->last_byte_held = false;
  r->decoder.avail_in++;
  if (for_inflate)
    r->last_byte_shown = true;
  else
    r->progress.ran_out_mark = ran_out_mark(r->progress.decoded, false);
  return true;
}

int next_input_byte(gz_reader* r) {
  if (r->input_ended) return end_of_input;
  if (r->decoder.avail_in == 0 && !take_more_input(r, false)) {
    if (ferror(r->source)) r->status = Z_ERRNO;
    return end_of_input;
  }
  r->decoder.avail_in--;
  return *r->decoder.next_in++;
}

void put_back(gz_reader* r, const unsigned char* bytes, unsigned count) {
  r->decoder.next_in -= count;
  memcpy(r->decoder.next_in, bytes, count);
  r->decoder.avail_in += count;
}

// A read error met while a header or trailer was read outranks the header's
// verdict: taking it for the end of the input would pass off a truncated
// stream as complete.
void conclude_header(gz_reader* r, int verdict) {
  if (r->status != Z_ERRNO) r->status = verdict;
}

// Examines a member header and leaves the verdict in status: Z_OK to decode,
// Z_DATA_ERROR for a bad or cut-short header, Z_ERRNO after a read error; a
// failed first magic instead selects transparent mode or the end of the data.
void check_member_header(gz_reader* r) {
  static const unsigned char magic[2] = {0x1f, 0x8b};
  unsigned char taken[2];
  for (unsigned i = 0; i < 2; ++i) {
    int c = next_input_byte(r);
    if (c == magic[i]) {
      taken[i] = static_cast<unsigned char>(c);
      continue;
    }
    if (r->first_header_done) {
      conclude_header(r, Z_DATA_ERROR);
      return;
    }
    r->first_header_done = true;
    unsigned count = i;
    if (c != end_of_input) {
      taken[count++] = static_cast<unsigned char>(c);
      r->transparent = true;
    }
    put_back(r, taken, count);
    conclude_header(r, r->decoder.avail_in > 0 ? Z_OK : Z_STREAM_END);
    return;
  }
  r->first_header_done = true;

  int method = next_input_byte(r);
  int flags = next_input_byte(r);
  if (method != Z_DEFLATED || flags == end_of_input || (flags & flag_reserved)) {
    conclude_header(r, Z_DATA_ERROR);
    return;
  }
  for (int i = 0; i < 6; ++i) next_input_byte(r);  // MTIME, XFL, OS
  if (flags & flag_extra) {
    int low = next_input_byte(r);
    int high = next_input_byte(r);
    if (high != end_of_input) {
      unsigned length = static_cast<unsigned>(low) | static_cast<unsigned>(high) << 8;
      for (unsigned i = 0; i < length; ++i)
        if (next_input_byte(r) == end_of_input) break;
    }
  }
  for (int field : {flag_name, flag_comment}) {
    if (!(flags & field)) continue;
    int c;
    do c = next_input_byte(r);
    while (c != 0 && c != end_of_input);
  }
  if (flags & flag_hcrc) {
    next_input_byte(r);
    next_input_byte(r);
  }
  conclude_header(r, r->input_ended ? Z_DATA_ERROR : Z_OK);
}

// After a member's deflate data: drops the trailer and looks for another
// member. Leaves status Z_OK (decoding goes on), Z_ERRNO or Z_STREAM_END.
void step_to_next_member(gz_reader* r) {
  for (int i = 0; i < 8; ++i) next_input_byte(r);  // CRC32, ISIZE: unchecked
  check_member_header(r);
  if (r->status == Z_OK) {
    inflateReset(&r->decoder);
    r->progress.member_start_at = r->progress.decoded;
  } else if (r->status != Z_ERRNO) {
    r->status = Z_STREAM_END;
  }
}

void release(gz_reader* r, bool inflate_ready) {
  if (inflate_ready) inflateEnd(&r->decoder);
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

int read_transparent(gz_reader* r, unsigned char* buffer, unsigned count) {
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

// Inflates straight into the caller's buffer.
int read_unbuffered(gz_reader* r, unsigned char* buffer, unsigned count) {
  r->decoder.next_out = buffer;
  r->decoder.avail_out = count;
  while (r->decoder.avail_out > 0) {
    if (r->decoder.avail_in == 0 && !r->input_ended && !refill(r) &&
        ferror(r->source))
      return after_read_error(r, count - r->decoder.avail_out);
    r->status = inflate(&r->decoder, Z_NO_FLUSH);
    if (r->status < 0) return -1;
    if (r->status == Z_STREAM_END) {
      step_to_next_member(r);
      if (r->status == Z_ERRNO) return after_read_error(r, count - r->decoder.avail_out);
    }
    if (r->status != Z_OK || r->input_ended) break;
  }
  return static_cast<int>(count - r->decoder.avail_out);
}

void conclude_member(gz_reader* r) {
  r->member_end_pending = false;
  step_to_next_member(r);
  if (r->status == Z_ERRNO)
    r->progress.end = data_end::read_error_at_member;
  else if (r->status == Z_STREAM_END)
    r->progress.end = data_end::complete;
}

// Decodes into the free end of the ahead buffer until it is full or the
// data have ended. It reads no input that the unbuffered reader would not
// have read by the end of the request that ends at `request_stop`: past
// that point it decodes only the input in hand, and returns false where it
// would need more, or the trailer after a member.
bool decode_ahead(gz_reader* r, uint64_t request_stop) {
  z_stream& d = r->decoder;
  ahead_progress& p = r->progress;
  d.next_out = r->ahead + r->ahead_end;
  d.avail_out = ahead_buffer_size - r->ahead_end;
  bool decoding = true;
  while (decoding && d.avail_out > 0 && p.end == data_end::not_yet) {
    if (r->member_end_pending) {
      if (p.decoded > request_stop) break;
      conclude_member(r);
      continue;
    }
    const uInt room = d.avail_out;
    // A block's last byte is first offered with no room for output, as at
    // the end of a full call: inflate takes it there unless it is data. A
    // member that starts where a call ends is begun only in the next call.
    const bool probing = r->last_byte_shown;
    if (probing) d.avail_out = 0;
    const int result = inflate(&d, Z_NO_FLUSH);
    if (probing) {
      d.avail_out = room;
      r->last_byte_shown = false;
      p.ran_out_mark =
          ran_out_mark(p.decoded, d.avail_in > 0 || p.member_start_at == p.decoded);
      if (result == Z_OK || result == Z_BUF_ERROR) continue;
    }
    if (result == Z_MEM_ERROR) d.avail_out = room;  // nothing counts as delivered
    p.decoded += room - d.avail_out;
    if (result == Z_STREAM_END) {
      r->member_end_pending = true;
    } else if (result == Z_BUF_ERROR ||
               (result == Z_OK && d.avail_in == 0 && d.avail_out > 0)) {
      // inflate wants input: it stops with room left only for that.
      if (!r->last_byte_held && p.decoded >= request_stop) {
        decoding = false;
        continue;
      }
      if (take_more_input(r, true)) continue;
      if (ferror(r->source)) {
        r->status = Z_ERRNO;
        p.end = data_end::read_error;
      } else if (result == Z_BUF_ERROR) {
        p.end = data_end::cut_short;
      }
      // Otherwise the input has just ended: the next inflate call decodes
      // what it still holds, or finds nothing more.
    } else if (result < 0) {
      r->status = result;
      p.end = data_end::corrupt;
      // inflate checks a match's distance against the history only once
      // it has room to copy; every other fault shows while decoding codes.
      p.corruption_needs_room =
          d.msg != nullptr && strcmp(d.msg, "invalid distance too far back") == 0;
    }
  }
  r->ahead_end = ahead_buffer_size - d.avail_out;
  return decoding && !(r->member_end_pending && p.decoded > request_stop);
}

int read_ahead(gz_reader* r, unsigned char* buffer, unsigned count) {
  if (r->final_result <= 0) return r->final_result;
  if (count == 0) return 0;

  // The unbuffered reader refills at the start of every call that finds
  // the block in hand empty.
  if (r->progress.end == data_end::not_yet && r->decoder.avail_in == 0 &&
      !r->last_byte_held && r->progress.ran_out_mark <= 2 * r->delivered &&
      !refill_recorded(r) && ferror(r->source)) {
    r->status = Z_ERRNO;
    r->progress.end = data_end::read_error;
  }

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
    if (r->progress.end != data_end::not_yet ||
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

  int result = unbuffered_result(r->progress, r->delivered, count);
  if (result > 0) r->delivered += static_cast<unsigned>(result);
  if (result <= 0)
    r->final_result = result;
  else if (result < static_cast<int>(count) && r->progress.end != data_end::cut_short)
    r->final_result = r->progress.end == data_end::complete ? 0 : -1;
  return result;
}

gz_reader* open_reader(FILE* source, const char* mode, bool decode_ahead) {
  if (mode == nullptr || strchr(mode, 'r') == nullptr) return nullptr;

  gz_reader* r = static_cast<gz_reader*>(calloc(1, sizeof(gz_reader)));
  if (r == nullptr) return nullptr;
  r->input_buffer =
      static_cast<unsigned char*>(malloc(put_back_room + input_buffer_size));
  if (decode_ahead) r->ahead = static_cast<unsigned char*>(malloc(ahead_buffer_size));
  if (r->input_buffer == nullptr || (decode_ahead && r->ahead == nullptr)) {
    release(r, false);
    return nullptr;
  }
  // calloc left zalloc, zfree and opaque null: zlib's default allocators.
  if (inflateInit2(&r->decoder, -MAX_WBITS) != Z_OK) {
    release(r, false);
    return nullptr;
  }
  r->source = source;
  r->decoder.next_in = r->input_buffer + put_back_room;
  r->decoder.avail_in = 0;
  r->status = Z_OK;
  r->progress = ahead_progress();
  check_member_header(r);
  if (r->transparent && r->last_byte_held) {
    r->last_byte_held = false;
    r->decoder.avail_in++;
  }
  r->final_result = r->status < 0 ? -1 : r->status == Z_STREAM_END ? 0 : 1;
  return r;
}

}  // namespace

gz_reader* gz_reader_open(FILE* source, const char* mode) {
  return open_reader(source, mode, true);
}

gz_reader* gz_reader_open_unbuffered(FILE* source, const char* mode) {
  return open_reader(source, mode, false);
}

int gz_reader_read(gz_reader* r, void* buffer, unsigned count) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  if (r->ahead != nullptr && !r->transparent) return read_ahead(r, out, count);
  if (r->status < 0) return -1;
  if (r->status == Z_STREAM_END) return 0;
  if (r->transparent) return read_transparent(r, out, count);
  return read_unbuffered(r, out, count);
}

unsigned gz_reader_take(gz_reader* r, unsigned size, unsigned most,
                        unsigned char** pieces) {
  if (r->ahead == nullptr || r->transparent || r->final_result <= 0 ||
      r->progress.end != data_end::not_yet)
    return 0;
  // Each of those calls needs a byte decoded past its end, and must not be
  // one that begins by refilling an empty block.
  const uint64_t start = r->delivered;
  const uint64_t available = r->ahead_end - r->ahead_start;
  uint64_t count = available > 0 ? (available - 1) / size : 0;
  if (count > most) count = most;
  const uint64_t mark = r->progress.ran_out_mark;
  if (mark != UINT64_MAX) {
    if (mark <= 2 * start) return 0;
    const uint64_t last_start = (mark - 1) / 2;
    if ((last_start - start) / size + 1 < count) count = (last_start - start) / size + 1;
  }
  if (count == 0) return 0;
  *pieces = r->ahead + r->ahead_start;
  r->ahead_start += static_cast<unsigned>(count * size);
  r->delivered += count * size;
  return static_cast<unsigned>(count);
}

void gz_reader_close(gz_reader* r) { release(r, true); }
