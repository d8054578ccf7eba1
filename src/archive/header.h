// The tar header record: field offsets, the numeric field reader, the
// checksum, and assembly of the entry path with its directory part.
#ifndef VEXT_ARCHIVE_HEADER_H_
#define VEXT_ARCHIVE_HEADER_H_

#include <cstddef>
#include <cstdint>

namespace header_field {
enum : size_t {
  name = 0,
  name_width = 100,
  mode = 100,
  size = 124,
  chksum = 148,
  chksum_width = 8,
  typeflag = 156,
  linkname = 157,
  linkname_width = 100,
  magic = 257,
  prefix = 345,
  prefix_width = 155,
};
}  // namespace header_field

// prefix (155) + '/' + name (100) + NUL.
enum { entry_path_size = 257 };

// Reads the octal number at `offset`: leading blanks skipped, digits '0'-'7'
// taken until any other byte, modulo 2^32, never past the record's end.
uint32_t parse_octal(const unsigned char* record, size_t offset);

struct checksum_result {
  unsigned long computed;  // sum of the record's unsigned bytes, field as blanks
  unsigned long stored;    // the chksum field's value
  bool matches;
};

// Both values are masked to 21 bits. Blanks the chksum field in `record`.
checksum_result verify_checksum(unsigned char* record);

// True when bytes 257..262 are "ustar" and a NUL.
bool is_ustar(const unsigned char* record);

// Builds prefix '/' name (prefix only for ustar headers) into `path`, which
// has room for entry_path_size bytes.
void assemble_entry_path(const unsigned char* record, char* path);

// Finds the directory part of `path` and applies the trailing-slash rule: a
// path ending in '/' loses that one '/' and the record's typeflag becomes
// '5'. Returns the length of the directory part (the text before the last
// '/', taken before the cut), or -1 when the path holds no '/'.
int split_entry_path(char* path, unsigned char* record);

#endif  // VEXT_ARCHIVE_HEADER_H_
