#include "archive/header.h"

#include <cstring>

#include "record.h"

entry decode_entry(const unsigned char* record, char* path, char* link_target) {
  assemble_entry_path(record, path);
  const char* linkname = reinterpret_cast<const char*>(record + header_field::linkname);
  const size_t link_length = strnlen(linkname, header_field::linkname_width);
  memcpy(link_target, linkname, link_length);
  link_target[link_length] = '\0';

  entry e;
  e.path = path;
  e.link_target = link_target;
  e.type = record[header_field::typeflag];
  e.dir_length = split_path_and_mark_directory(path, &e.type);
  e.mode = parse_octal(record, header_field::mode);
  e.size = parse_octal(record, header_field::size);
  return e;
}

uint32_t parse_octal(const unsigned char* record, size_t offset) {
  size_t i = offset;
  while (i < record_size && record[i] == ' ') ++i;
  uint32_t value = 0;
  for (; i < record_size && record[i] >= '0' && record[i] <= '7'; ++i)
    value = value * 8 + static_cast<uint32_t>(record[i] - '0');
  return value;
}

checksum_result verify_checksum(const unsigned char* record) {
  const unsigned long mask = 0x1FFFFF;
  checksum_result result;
  result.stored = parse_octal(record, header_field::chksum) & mask;
  // The field counts as eight ASCII blanks whatever the native character set.
  uint32_t sum = 0x20 * header_field::chksum_width;
  for (size_t i = 0; i < record_size; ++i)
    if (i < header_field::chksum || i >= header_field::chksum + header_field::chksum_width)
      sum += record[i];
  result.computed = sum & mask;
  result.matches = result.computed == result.stored;
  return result;
}

bool is_ustar(const unsigned char* record) {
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
    *last_slash = '\0';
    *type = '5';
  }
  return static_cast<int>(last_slash - path);
}
