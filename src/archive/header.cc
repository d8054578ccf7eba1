#include "archive/header.h"

#include <cstring>

#include "input/record_reader.h"

uint32_t parse_octal(const unsigned char* record, size_t offset) {
  size_t i = offset;
  while (i < record_size && record[i] == ' ') ++i;
  uint32_t value = 0;
  for (; i < record_size && record[i] >= '0' && record[i] <= '7'; ++i)
    value = value * 8 + static_cast<uint32_t>(record[i] - '0');
  return value;
}

checksum_result verify_checksum(unsigned char* record) {
  const unsigned long mask = 0x1FFFFF;
  checksum_result result;
  result.stored = parse_octal(record, header_field::chksum) & mask;
  // The field counts as eight ASCII blanks whatever the native character set.
  memset(record + header_field::chksum, 0x20, header_field::chksum_width);
  uint32_t sum = 0;
  for (size_t i = 0; i < record_size; ++i) sum += record[i];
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

int split_entry_path(char* path, unsigned char* record) {
  char* last_slash = strrchr(path, '/');
  if (last_slash == nullptr) return -1;
  if (last_slash[1] == '\0') {
    *last_slash = '\0';
    record[header_field::typeflag] = '5';
  }
  return static_cast<int>(last_slash - path);
}
