// Input blocks, member headers and trailers: everything the reader reads
// that is not deflate data.
#include <cstring>
#include <initializer_list>

#include "input/gz_reader_state.h"

namespace {

enum { end_of_input = -1 };

enum : int {
  flag_hcrc = 0x02,
  flag_extra = 0x04,
  flag_name = 0x08,
  flag_comment = 0x10,
  flag_reserved = 0xE0,
};

const unsigned char gzip_magic[2] = {0x1f, 0x8b};

int next_input_byte(gz_reader* r) {
  if (r->input_ended) return end_of_input;
  if (r->decoder.avail_in == 0) {
    const input_taken taken = take_more_input(r);
    if (taken == input_taken::nothing) {
      if (ferror(r->source)) r->status = Z_ERRNO;
      return end_of_input;
    }
    // Headers and trailers take the held byte at once: the block has run
    // out here.
    if (taken == input_taken::held_byte)
      r->progress.block_ran_out = ran_out_at(r->progress.decoded, false);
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
void set_status_unless_read_error(gz_reader* r, int verdict) {
  if (r->status != Z_ERRNO) r->status = verdict;
}

// The fields of a member header after its two magic bytes.
void read_header_after_magic(gz_reader* r) {
  int method = next_input_byte(r);
  int flags = next_input_byte(r);
  if (method != Z_DEFLATED || flags == end_of_input || (flags & flag_reserved)) {
    set_status_unless_read_error(r, Z_DATA_ERROR);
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
  set_status_unless_read_error(r, r->input_ended ? Z_DATA_ERROR : Z_OK);
}

// A header after a member: anything but a good one (Z_DATA_ERROR) ends the
// data.
void read_next_header(gz_reader* r) {
  for (unsigned char magic : gzip_magic) {
    if (next_input_byte(r) != magic) {
      set_status_unless_read_error(r, Z_DATA_ERROR);
      return;
    }
  }
  read_header_after_magic(r);
}

}  // namespace

bool refill(gz_reader* r) {
  unsigned char* fill = r->input_buffer + put_back_room;
  size_t count = fread(fill, 1, input_buffer_size, r->source);
  if (count == 0) {
    r->input_ended = true;
    return false;
  }
  r->decoder.next_in = fill;
  r->decoder.avail_in = static_cast<uInt>(count);
  if (r->mode == reader_mode::decode_ahead) {
    r->decoder.avail_in--;
    r->last_byte_held = true;
  }
  return true;
}

bool refill_recorded(gz_reader* r) {
  const run_out_mark previous = r->progress.block_ran_out;
  if (r->input_ended || !refill(r)) return false;
  r->progress.refill_at = r->progress.decoded;
  r->progress.previous_block_ran_out = previous;
  r->progress.block_ran_out = run_out_mark();
  return true;
}

input_taken take_more_input(gz_reader* r) {
  if (!r->last_byte_held) {
    if (!refill_recorded(r)) return input_taken::nothing;
    if (r->decoder.avail_in > 0) return input_taken::new_block;
  }
  r->last_byte_held = false;
  r->decoder.avail_in++;
  return input_taken::held_byte;
}

void read_first_header(gz_reader* r) {
  unsigned char taken[2];
  for (unsigned i = 0; i < 2; ++i) {
    int c = next_input_byte(r);
    if (c == gzip_magic[i]) {
      taken[i] = static_cast<unsigned char>(c);
      continue;
    }
    // No gzip stream: what was taken goes back in front of the input. A
    // lone 0x1f stays for inflate, which rejects it.
    unsigned count = i;
    if (c != end_of_input) {
      taken[count++] = static_cast<unsigned char>(c);
      r->mode = reader_mode::pass_through;
    }
    put_back(r, taken, count);
    set_status_unless_read_error(r, r->decoder.avail_in > 0 ? Z_OK : Z_STREAM_END);
    return;
  }
  read_header_after_magic(r);
}

bool check_trailer(gz_reader* r) {
  unsigned char trailer[8];
  for (unsigned char& byte : trailer) {
    const int c = next_input_byte(r);
    if (c == end_of_input) {
      r->damage = gz_end::failed;
      set_status_unless_read_error(r, Z_DATA_ERROR);
      return false;
    }
    byte = static_cast<unsigned char>(c);
  }
  // CRC32 then ISIZE, least significant byte first; the CRC is compared
  // first.
  uint32_t crc = 0, length = 0;
  for (int i = 3; i >= 0; --i) {
    crc = crc << 8 | trailer[i];
    length = length << 8 | trailer[4 + i];
  }
  if (crc != r->member_crc) r->damage = gz_end::crc_error;
  else if (length != r->member_length) r->damage = gz_end::length_error;
  else return true;
  r->status = Z_DATA_ERROR;
  return false;
}

void step_to_next_member(gz_reader* r) {
  if (!check_trailer(r)) return;
  read_next_header(r);
  if (r->status == Z_OK) {
    inflater_restart(&r->decoder);
    r->progress.member_start_at = r->progress.decoded;
    r->member_crc = 0;
    r->member_length = 0;
  } else if (r->status != Z_ERRNO) {
    r->status = Z_STREAM_END;
  }
}
