#include "input/gz_reader.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

enum {
  input_buffer_size = 16384,
  // Room in front of the fill area, so that the two bytes of a failed first
  // magic can always be put back in front of the unread input.
  put_back_room = 2,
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

struct gz_reader {
  z_stream decoder;  // next_in/avail_in describe the unread input
  FILE* source;
  unsigned char* input_buffer;  // put_back_room + input_buffer_size bytes
  int status;                   // a zlib result code
  bool input_ended;
  bool transparent;
  bool first_header_done;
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
  return true;
}

int next_input_byte(gz_reader* r) {
  if (r->input_ended) return end_of_input;
  if (r->decoder.avail_in == 0 && !refill(r)) {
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

void release(gz_reader* r, bool inflate_ready) {
  if (inflate_ready) inflateEnd(&r->decoder);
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

}  // namespace

gz_reader* gz_reader_open(FILE* source, const char* mode) {
  if (mode == nullptr || strchr(mode, 'r') == nullptr) return nullptr;

  gz_reader* r = static_cast<gz_reader*>(calloc(1, sizeof(gz_reader)));
  if (r == nullptr) return nullptr;
  r->input_buffer =
      static_cast<unsigned char*>(malloc(put_back_room + input_buffer_size));
  if (r->input_buffer == nullptr) {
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
  check_member_header(r);
  return r;
}

int gz_reader_read(gz_reader* r, void* buffer, unsigned count) {
  if (r->status < 0) return -1;
  if (r->status == Z_STREAM_END) return 0;

  unsigned char* out = static_cast<unsigned char*>(buffer);
  if (r->transparent) return read_transparent(r, out, count);

  r->decoder.next_out = out;
  r->decoder.avail_out = count;
  while (r->decoder.avail_out > 0) {
    if (r->decoder.avail_in == 0 && !r->input_ended && !refill(r) &&
        ferror(r->source))
      return after_read_error(r, count - r->decoder.avail_out);
    r->status = inflate(&r->decoder, Z_NO_FLUSH);
    if (r->status < 0) return -1;
    if (r->status == Z_STREAM_END) {
      for (int i = 0; i < 8; ++i) next_input_byte(r);  // CRC32, ISIZE: unchecked
      check_member_header(r);
      if (r->status == Z_OK)
        inflateReset(&r->decoder);
      else if (r->status == Z_ERRNO)
        return after_read_error(r, count - r->decoder.avail_out);
      else
        r->status = Z_STREAM_END;
    }
    if (r->status != Z_OK || r->input_ended) break;
  }
  return static_cast<int>(count - r->decoder.avail_out);
}

void gz_reader_close(gz_reader* r) { release(r, true); }
