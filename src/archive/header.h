// The tar header record and the entry decoded from it: field offsets, the
// numeric field reader, the checksum, assembly of the entry path with its
// directory part, and decode_entry, which the walk calls once per header so
// that nothing after it reads header fields.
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
// linkname (100) + NUL.
enum { link_target_size = header_field::linkname_width + 1 };

// One archive entry as the walk decoded it. The strings live in the walk's
// buffers and stay valid until the next header is read.
struct entry {
  const char* path;         // NUL-terminated; a trailing '/' taken off
  int dir_length;           // length of the directory part, -1 for none
  const char* link_target;  // NUL-terminated; what a link entry names
  unsigned char type;       // the typeflag; '5' after the trailing-slash rule
  uint32_t mode;            // the mode field as read
  uint64_t size;            // bytes of data the entry carries
};

// Decodes the checked (and, in a translating build, translated) header
// `record` into an entry whose path and link target are built in `path`
// (entry_path_size bytes) and `link_target` (link_target_size bytes).
entry decode_entry(const unsigned char* record, char* path, char* link_target);

// Reads the octal number at `offset`: leading blanks skipped, digits '0'-'7'
// taken until any other byte, modulo 2^32, never past the record's end.
uint32_t parse_octal(const unsigned char* record, size_t offset);

struct checksum_result {
  unsigned long computed;  // sum of the record's unsigned bytes, field as blanks
  unsigned long stored;    // the chksum field's value
  bool matches;
};

// Both values are masked to 21 bits. The record is left as it is.
checksum_result verify_checksum(const unsigned char* record);

// True when bytes 257..262 are "ustar" and a NUL.
bool is_ustar(const unsigned char* record);

// Builds prefix '/' name (prefix only for ustar headers) into `path`, which
// has room for entry_path_size bytes.
void assemble_entry_path(const unsigned char* record, char* path);

// Finds the directory part of `path` and applies the trailing-slash rule: a
// path ending in '/' loses that one '/' and *type becomes '5'. Returns the
// length of the directory part (the text before the last '/', taken before
// the cut), or -1 when the path holds no '/'.
int split_path_and_mark_directory(char* path, unsigned char* type);

#endif  // VEXT_ARCHIVE_HEADER_H_
