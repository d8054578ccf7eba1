// Input blocks, member headers and trailers: everything the reader reads
// that is not deflate data.
#include "input/gz_framing.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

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
int next_input_byte(gz_framing* f, framing part) {
  if (f->input_ended) return end_of_input;
  if (f->decoder.avail_in == 0) {
    const input_taken taken = take_more_input(f);
    if (taken == input_taken::nothing) {
      if (ferror(f->source))
        end_on_read_error(f, data_end::failed_at_member_end, part == framing::header);
      return end_of_input;
    }
    // Headers and trailers take the held byte at once: the block has run
    // out here.
    if (taken == input_taken::held_byte)
      f->progress.block_ran_out = ran_out_at(f->progress.decoded, false);
  }
  f->decoder.avail_in--;
  return *f->decoder.next_in++;
}

int next_header_byte(gz_framing* f) { return next_input_byte(f, framing::header); }

void put_back(gz_framing* f, const unsigned char* bytes, unsigned count) {
  f->decoder.next_in -= count;
  memcpy(f->decoder.next_in, bytes, count);
  f->decoder.avail_in += count;
}

// The fields of a member header after its two magic bytes. Returns true
// when they are valid and whole.
bool read_header_after_magic(gz_framing* f) {
  int method = next_header_byte(f);
  int flags = next_header_byte(f);
  if (method != Z_DEFLATED || flags == end_of_input || (flags & flag_reserved)) return false;
  for (int i = 0; i < 6; ++i) next_header_byte(f);  // MTIME, XFL, OS
  if (flags & flag_extra) {
    int low = next_header_byte(f);
    int high = next_header_byte(f);
    if (high != end_of_input) {
      unsigned length = static_cast<unsigned>(low) | static_cast<unsigned>(high) << 8;
      for (unsigned i = 0; i < length; ++i)
        if (next_header_byte(f) == end_of_input) break;
    }
  }
  for (int field : {flag_name, flag_comment}) {
    if (!(flags & field)) continue;
    int c;
    do c = next_header_byte(f);
    while (c != 0 && c != end_of_input);
  }
  if (flags & flag_hcrc) {
    next_header_byte(f);
    next_header_byte(f);
  }
  return !f->input_ended;
}

// A header after a member. Returns true when it is a good one; anything
// else ends the data there, complete.
bool read_next_header(gz_framing* f) {
  if (next_header_byte(f) == gzip_magic[0] && next_header_byte(f) == gzip_magic[1] &&
      read_header_after_magic(f))
    return true;
  end_data(f, data_end::complete, gz_end::complete);
  return false;
}

// A member's deflate data begin at the next input byte: keeps them from
// there, the held byte included.
void start_keeping(gz_framing* f) {
  if (f->kept == nullptr) return;
  const unsigned char* fill = f->input_buffer + put_back_room;
  const size_t size = f->decoder.avail_in + (f->last_byte_held ? 1 : 0);
  memcpy(f->kept, f->decoder.next_in, size);
  f->kept_size = size;
  f->kept_offset = f->block_offset + static_cast<uint64_t>(f->decoder.next_in - fill);
  f->keeping = true;
}


}  // namespace

bool framing_open(gz_framing* f, FILE* source, inflater_kind decoder, bool hold_last_byte) {
  *f = gz_framing();
  f->input_buffer = static_cast<unsigned char*>(malloc(put_back_room + input_buffer_size));
  if (f->input_buffer == nullptr) return false;
  if (!inflater_start(&f->decoder, decoder)) {
    free(f->input_buffer);
    return false;
  }
  f->source = source;
  f->hold_last_byte = hold_last_byte;
  f->decoder.next_in = f->input_buffer + put_back_room;
  f->decoder.avail_in = 0;
  return true;
}

void framing_close(gz_framing* f) {
  inflater_end(&f->decoder);
  free(f->input_buffer);
  free(f->kept);
}

bool framing_keep_members(gz_framing* f, size_t limit) {
  f->kept = static_cast<unsigned char*>(malloc(limit + 2 * input_buffer_size));
  if (f->kept == nullptr) return false;
  f->keep_limit = limit;
  return true;
}

void framing_give_input(gz_framing* f, const unsigned char* input, size_t size,
                        uint64_t offset) {
  f->given = input;
  f->given_size = size;
  f->given_offset = offset;
  f->source_offset = offset + size;
  f->decoder.next_in = f->input_buffer + put_back_room;
  f->decoder.avail_in = 0;
  f->last_byte_held = false;
  f->input_ended = false;
  f->keeping = false;
}

void end_data(gz_framing* f, data_end where, gz_end how, bool in_header) {
  if (data_ended(f)) return;
  f->end.where = where;
  f->end.how = how;
  f->end.in_header = in_header;
}

void end_on_read_error(gz_framing* f, data_end where, bool in_header) {
  end_data(f, where, gz_end::read_error, in_header);
}

bool refill(gz_framing* f) {
  unsigned char* fill = f->input_buffer + put_back_room;
  size_t count;
  if (f->given_size > 0) {
    // Up to where fread's block would have ended.
    count = input_buffer_size - f->given_offset % input_buffer_size;
    if (count > f->given_size) count = f->given_size;
    memcpy(fill, f->given, count);
    f->block_offset = f->given_offset;
    f->given += count;
    f->given_size -= count;
    f->given_offset += count;
  } else {
    count = fread(fill, 1, input_buffer_size, f->source);
    f->block_offset = f->source_offset;
    f->source_offset += count;
  }
  if (f->keeping) {
    if (f->kept_size + count <= f->keep_limit + 2 * input_buffer_size) {
      memcpy(f->kept + f->kept_size, fill, count);
      f->kept_size += count;
    } else {
      f->keeping = false;
    }
  }
  if (count == 0) {
    f->input_ended = true;
    return false;
  }
  f->decoder.next_in = fill;
  f->decoder.avail_in = static_cast<uInt>(count);
  if (f->hold_last_byte) {
    f->decoder.avail_in--;
    f->last_byte_held = true;
  }
  return true;
}

bool refill_recorded(gz_framing* f) {
  const run_out_mark previous = f->progress.block_ran_out;
  if (f->input_ended || !refill(f)) return false;
  f->progress.refill_at = f->progress.decoded;
  f->progress.previous_block_ran_out = previous;
  f->progress.block_ran_out = run_out_mark();
  return true;
}

input_taken take_more_input(gz_framing* f) {
  if (!f->last_byte_held) {
    if (!refill_recorded(f)) return input_taken::nothing;
    if (f->decoder.avail_in > 0) return input_taken::new_block;
  }
  f->last_byte_held = false;
  f->decoder.avail_in++;
  return input_taken::held_byte;
}

input_start read_first_header(gz_framing* f) {
  unsigned char taken[2];
  for (unsigned i = 0; i < 2; ++i) {
    int c = next_header_byte(f);
    if (c == gzip_magic[i]) {
      taken[i] = static_cast<unsigned char>(c);
      continue;
    }
    // No gzip stream: what was taken goes back in front of the input. A
    // lone 0x1f stays for inflate, which rejects it.
    unsigned count = i;
    if (c != end_of_input) taken[count++] = static_cast<unsigned char>(c);
    put_back(f, taken, count);
    if (c != end_of_input) {
      f->hold_last_byte = false;
      if (f->last_byte_held) {
        f->last_byte_held = false;
        f->decoder.avail_in++;
      }
      return input_start::not_gzip;
    }
    return count > 0 ? input_start::gzip : input_start::empty;
  }
  if (!read_header_after_magic(f))
    end_data(f, data_end::failed_at_member_end, gz_end::failed, true);
  else
    start_keeping(f);
  return input_start::gzip;
}

bool check_trailer(gz_framing* f) {
  unsigned char trailer[8];
  for (unsigned char& byte : trailer) {
    const int c = next_input_byte(f, framing::trailer);
    if (c == end_of_input) {
      end_data(f, data_end::failed_at_member_end, gz_end::failed);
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
  if (crc == f->member_crc && length == f->member_length) return true;
  end_data(f, data_end::failed_at_member_end,
           crc != f->member_crc ? gz_end::crc_error : gz_end::length_error);
  return false;
}


void step_to_next_member(gz_framing* f) {
  if (!check_trailer(f) || !read_next_header(f)) return;
  start_keeping(f);
  inflater_restart(&f->decoder);
  f->progress.member_start_at = f->progress.decoded;
  f->member_crc = 0;
  f->member_length = 0;
}
