/*
 * Turns one raw tar header record into an entry, mixing the record's own fields with overrides
 * gathered from earlier records. decode_entry picks the source of each name, splits the path, then
 * settles the type before working out how much data follows, since the trailing-slash rule can
 * change that answer. The numeric readers stop at the field's width, so unterminated fields are
 * fine. Apart from the caller's buffers, no state is kept between calls.
 */
#include "archive/header.h"

#include <cstring>

#include "record.h"

// A tie goes to the newcomer, so a later record from an equal source replaces the earlier one.
bool name_record_wins(const name_origin& current, name_source source) {
  return source >= current.source;
}

bool decode_entry(const unsigned char* record, const entry_overrides& given,
                  char* path, char* link_target, entry* e) {
  // One overlong name sends both strings back to the header's fields, which always fit the
  // buffers; the entry still has a path to be named by when it is skipped.
  const bool too_long = given.path.too_long || given.link_target.too_long;
  if (given.path.source == name_source::header || too_long) assemble_entry_path(record, path);
  if (given.link_target.source == name_source::header || too_long) {
    const char* linkname = reinterpret_cast<const char*>(record + header_field::linkname);
    const size_t link_length = strnlen(linkname, header_field::linkname_width);
    memcpy(link_target, linkname, link_length);
    link_target[link_length] = '\0';
  }

  e->path = path;
  e->link_target = link_target;
  e->stored_type = record[header_field::typeflag];
  e->type = e->stored_type;
  // Needs e->type already set, because a trailing slash overwrites it with '5' while stored_type
  // keeps the original byte.
  e->dir_length = split_path_and_mark_directory(path, &e->type);
  e->mode = static_cast<uint32_t>(
      parse_octal(record, header_field::mode, header_field::mode_width));
  uint64_t size = given.size_value;
  if (!given.size && !parse_size_field(record + header_field::size, &size)) return false;
  // data_size is what must be read past to reach the next header; size below may instead be a
  // sparse file's expanded length.
  e->data_size = type_carries_data(e->stored_type, e->type) ? size : 0;
  e->size = given.sparse ? given.sparse_real_size : size;
  e->name_too_long = too_long;
  e->sparse = nullptr;
  e->sparse_map_in_data = given.sparse_map_in_data;
  e->sparse_refused = given.sparse_refused;
  e->sparse_refused_in = sparse_map_source::pax_header;
  return true;
}

bool type_carries_data(unsigned char stored_type, unsigned char type) {
  if (stored_type >= '1' && stored_type <= '6') return false;
  // A plain file turned into a directory by its trailing slash has no data, whatever its size
  // field says; a stored 'D' or '7' keeps its data.
  return !(type == '5' && (stored_type == '0' || stored_type == '\0'));
}

uint64_t parse_octal(const unsigned char* record, size_t offset, size_t width) {
  const size_t end = offset + width;
  size_t i = offset;
  while (i < end && record[i] == ' ') ++i;
  uint64_t value = 0;
  for (; i < end && record[i] >= '0' && record[i] <= '7'; ++i)
    value = value * 8 + static_cast<uint64_t>(record[i] - '0');
  return value;
}

bool parse_size_field(const unsigned char* field, uint64_t* size) {
  const size_t width = header_field::size_width;
  if (field[0] & 0x80) {
    // Base-256: 0x80 starts a positive value; any other high byte is a
    // negative one (0xFF) or no form at all.
    if (field[0] != 0x80) return false;
    uint64_t value = 0;
    for (size_t i = 1; i < width; ++i) {
      // Leading zero bytes pass freely: 0x80, nine zeros, 0x02, 0x00 gives 2, then 2 << 8 | 0 =
      // 512.
      if (value >> 55 != 0) return false;  // the next shift passes 2^63
      value = value << 8 | field[i];
    }
    *size = value;
    return true;
  }
  // ASCII octal: twelve digits at most, so below 2^36.
  size_t i = 0;
  while (i < width && field[i] == 0x20) ++i;
  uint64_t value = 0;
  for (; i < width && field[i] >= 0x30 && field[i] <= 0x37; ++i)
    value = value * 8 + static_cast<uint64_t>(field[i] - 0x30);
  *size = value;
  return true;
}

checksum_result verify_checksum(const unsigned char* record) {
  const unsigned long mask = 0x1FFFFF;
  checksum_result result;
  result.stored =
      parse_octal(record, header_field::chksum, header_field::chksum_width) & mask;
  // The field counts as eight ASCII blanks whatever the native character set.
  uint32_t sum = 0x20 * header_field::chksum_width;
  int32_t signed_sum = 0x20 * header_field::chksum_width;
  for (size_t i = 0; i < record_size; ++i)
    if (i < header_field::chksum || i >= header_field::chksum + header_field::chksum_width) {
      sum += record[i];
      // Some old tars summed signed chars: byte 0xE9 adds 233 above but -23 here, so either total
      // may match.
      signed_sum += static_cast<signed char>(record[i]);
    }
  result.computed = sum & mask;
  result.matches = result.computed == result.stored ||
                   (signed_sum >= 0 && static_cast<unsigned long>(signed_sum) == result.stored);
  return result;
}

bool is_ustar(const unsigned char* record) {
  // Six bytes include the literal's NUL, so GNU's "ustar" followed by a blank fails and its prefix
  // area is not used.
  return memcmp(record + header_field::magic, "ustar", 6) == 0;
}

void assemble_entry_path(const unsigned char* record, char* path) {
  char* end = path;
  const char* prefix = reinterpret_cast<const char*>(record + header_field::prefix);
  if (is_ustar(record) && prefix[0] != '\0') {
    size_t length = strnlen(prefix, header_field::prefix_width);
    memcpy(end, prefix, length);
    end += length;
    *end++ = '/';
  }
  const char* name = reinterpret_cast<const char*>(record + header_field::name);
  size_t length = strnlen(name, header_field::name_width);
  memcpy(end, name, length);
  end[length] = '\0';
}

int split_path_and_mark_directory(char* path, unsigned char* type) {
  char* last_slash = strrchr(path, '/');
  if (last_slash == nullptr) return -1;
  if (last_slash[1] == '\0') {
    if (last_slash != path) *last_slash = '\0';  // "/" stays "/", not an empty path
    *type = '5';
  }
  // Measured before the cut: "a/b/" becomes "a/b" and returns 3, the whole directory, while "a/b"
  // returns 1.
  return static_cast<int>(last_slash - path);
}
