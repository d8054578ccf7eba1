/*
 * Builds a sparse_map from stored slots or from a list of numbers taken in pairs. Both routes end
 * in add_sparse_segment, which checks capacity, range and order, so the accepted segments are
 * sorted and never overlap. The header reader empties the map and the extension reader appends to
 * it, so the header has to be read first. After a refusal the accepted segments stay in the map,
 * and their count later picks the warning.
 */
#include "format/sparse_map.h"

#include <cstddef>

#include "format/tar_number.h"
#include "diagnostics.h"

namespace {

const uint64_t offset_limit = uint64_t{1} << 63;

// Layout of the old GNU sparse records: slots of two 12-byte numbers.
const size_t number_width = 12;
const size_t slot_width = 2 * number_width;
// Four slots of 24 bytes from 386 end at 482, exactly where the flag byte stands.
const size_t header_slots_at = 386;
const unsigned header_slot_count = 4;
const size_t header_extended_at = 482;
const size_t header_real_size_at = 483;
const unsigned extension_slot_count = 21;
const size_t extension_extended_at = 504;

// Octal in ASCII that fills its field up to NULs or blanks, or base-256;
// both stop short of 2^63, so that sums of offsets and lengths never wrap.
// The slots are read as stored, untranslated, like the header's other
// numeric fields, which may be binary.
const field_rule slot_number{digit_set::ascii, field_end::strict};

bool read_number(const unsigned char* field, uint64_t* value) {
  return parse_unsigned_field(field, number_width, slot_number, value);
}

bool read_slots(const unsigned char* slots, unsigned count, sparse_map* map) {
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* offset_field = slots + i * slot_width;
    const unsigned char* length_field = offset_field + number_width;
    // A stored zero begins with a digit, a blank or 0x80, so a segment of length 0 does not end
    // the list. If only one field begins with NUL, read_number finds no digits and the slot is
    // refused.
    if (offset_field[0] == '\0' && length_field[0] == '\0') return true;
    uint64_t offset;
    uint64_t length;
    if (!read_number(offset_field, &offset) || !read_number(length_field, &length) ||
        !add_sparse_segment(map, offset, length))
      return false;
  }
  return true;
}

}  // namespace

bool add_sparse_segment(sparse_map* map, uint64_t offset, uint64_t length) {
  if (map->count == sparse_map_capacity) return false;
  // Subtracting keeps the check itself from wrapping: at offset 2^63 - 10 a length of 10 passes
  // and 11 is refused.
  if (offset > offset_limit || length > offset_limit - offset) return false;
  if (map->count > 0) {
    const sparse_segment& last = map->segments[map->count - 1];
    // Touching segments are allowed: after offset 0, length 512, the next may begin at 512 but not
    // at 511.
    if (offset < last.offset + last.length) return false;
  }
  map->segments[map->count++] = sparse_segment{offset, length};
  return true;
}

bool add_sparse_number(sparse_pairs* pairs, sparse_map* map, uint64_t number) {
  if (!pairs->have_offset) {
    pairs->offset = number;
    pairs->have_offset = true;
    return true;
  }
  // Cleared before the segment is tried, so the next number is an offset even after a refusal.
  pairs->have_offset = false;
  return add_sparse_segment(map, pairs->offset, number);
}

bool sparse_pairs_complete(const sparse_pairs& pairs) { return !pairs.have_offset; }

bool read_gnu_sparse_header(const unsigned char* header, sparse_map* map,
                            bool* extended) {
  *extended = header[header_extended_at] != 0;
  map->count = 0;
  return read_number(header + header_real_size_at, &map->real_size) &&
         read_slots(header + header_slots_at, header_slot_count, map);
}

bool read_gnu_sparse_extension(const unsigned char* record, sparse_map* map,
                               bool* extended) {
  *extended = record[extension_extended_at] != 0;
  return read_slots(record, extension_slot_count, map);
}

void warn_sparse_map_over_capacity(const run_output& output, const char* path) {
  print_warning(output, "%s: sparse map of more than %d segments, data skipped\n", path,
                sparse_map_capacity);
}

void warn_refused_sparse_map(const run_output& output, const char* path,
                             sparse_map_source source, const sparse_map& map) {
  if (map.count == sparse_map_capacity) return warn_sparse_map_over_capacity(output, path);
  const char* where = source == sparse_map_source::gnu_header      ? "header"
                      : source == sparse_map_source::gnu_extension ? "extension header"
                                                                   : "pax header";
  print_warning(output, "%s: malformed sparse map in %s, data skipped\n", path, where);
}
