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

// Where in a member's framing a byte is read.
enum class framing { header, trailer };

// The next input byte, or end_of_input once the input has ended. A failed
// read ends the data at the member's end; in a header, every member
// before it was whole.
int next_input_byte(gz_reader* r, framing part) {
  if (r->input_ended) return end_of_input;
  if (r->decoder.avail_in == 0) {
    const input_taken taken = take_more_input(r);
    if (taken == input_taken::nothing) {
      if (ferror(r->source))
        end_on_read_error(r, data_end::failed_at_member_end, part == framing::header);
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

int next_header_byte(gz_reader* r) { return next_input_byte(r, framing::header); }

void put_back(gz_reader* r, const unsigned char* bytes, unsigned count) {
  r->decoder.next_in -= count;
  memcpy(r->decoder.next_in, bytes, count);
  r->decoder.avail_in += count;
}

// The fields of a member header after its two magic bytes. Returns true
// when they are valid and whole.
bool read_header_after_magic(gz_reader* r) {
  int method = next_header_byte(r);
  int flags = next_header_byte(r);
  if (method != Z_DEFLATED || flags == end_of_input || (flags & flag_reserved)) return false;
  for (int i = 0; i < 6; ++i) next_header_byte(r);  // MTIME, XFL, OS
  if (flags & flag_extra) {
    int low = next_header_byte(r);
    int high = next_header_byte(r);
    if (high != end_of_input) {
      unsigned length = static_cast<unsigned>(low) | static_cast<unsigned>(high) << 8;
      for (unsigned i = 0; i < length; ++i)
        if (next_header_byte(r) == end_of_input) break;
    }
  }
  for (int field : {flag_name, flag_comment}) {
    if (!(flags & field)) continue;
    int c;
    do c = next_header_byte(r);
    while (c != 0 && c != end_of_input);
  }
  if (flags & flag_hcrc) {
    next_header_byte(r);
    next_header_byte(r);
  }
  return !r->input_ended;
}

// A header after a member. Returns true when it is a good one; anything
// else ends the data there, complete.
bool read_next_header(gz_reader* r) {
  if (next_header_byte(r) == gzip_magic[0] && next_header_byte(r) == gzip_magic[1] &&
      read_header_after_magic(r))
    return true;
  end_data(r, data_end::complete, gz_end::complete);
  return false;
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

input_start read_first_header(gz_reader* r) {
  unsigned char taken[2];
  for (unsigned i = 0; i < 2; ++i) {
    int c = next_header_byte(r);
    if (c == gzip_magic[i]) {
      taken[i] = static_cast<unsigned char>(c);
      continue;
    }
    // No gzip stream: what was taken goes back in front of the input. A
    // lone 0x1f stays for inflate, which rejects it.
    unsigned count = i;
    if (c != end_of_input) taken[count++] = static_cast<unsigned char>(c);
    put_back(r, taken, count);
    if (c != end_of_input) return input_start::not_gzip;
    return count > 0 ? input_start::gzip : input_start::empty;
  }
  if (!read_header_after_magic(r))
    end_data(r, data_end::failed_at_member_end, gz_end::failed, true);
  return input_start::gzip;
}

bool check_trailer(gz_reader* r) {
  unsigned char trailer[8];
  for (unsigned char& byte : trailer) {
    const int c = next_input_byte(r, framing::trailer);
    if (c == end_of_input) {
      end_data(r, data_end::failed_at_member_end, gz_end::failed);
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
  if (crc == r->member_crc && length == r->member_length) return true;
  end_data(r, data_end::failed_at_member_end,
           crc != r->member_crc ? gz_end::crc_error : gz_end::length_error);
  return false;
}

void step_to_next_member(gz_reader* r) {
  if (!check_trailer(r) || !read_next_header(r)) return;
  inflater_restart(&r->decoder);
  r->progress.member_start_at = r->progress.decoded;
  r->member_crc = 0;
  r->member_length = 0;
}
