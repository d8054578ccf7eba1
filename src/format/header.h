// The tar header record and the entry decoded from it: field offsets, the
// checksum, assembly of the entry path with its directory part, and
// decode_entry, which the walk calls once per header. Past it, only the
// old GNU sparse slots are read from the header (sparse_map.h); the
// numbers of its fields are read by tar_number.h's rules.
#ifndef VEXT_FORMAT_HEADER_H_
#define VEXT_FORMAT_HEADER_H_

#include <cstddef>
#include <cstdint>

#include "format/sparse_map.h"

namespace header_field {
enum : size_t {
  name = 0,
  name_width = 100,
  mode = 100,
  mode_width = 8,
  uid = 108,
  uid_width = 8,
  gid = 116,
  gid_width = 8,
  size = 124,
  size_width = 12,
  mtime = 136,
  mtime_width = 12,
  chksum = 148,
  chksum_width = 8,
  typeflag = 156,
  linkname = 157,
  linkname_width = 100,
  magic = 257,
  uname = 265,
  uname_width = 32,
  gname = 297,
  gname_width = 32,
  devmajor = 329,
  devmajor_width = 8,
  devminor = 337,
  devminor_width = 8,
  prefix = 345,
  prefix_width = 155,
};
}  // namespace header_field

// The longest name handled is 4095 bytes: long-name and pax records may
// carry names far beyond the header's 256, and one fixed buffer holds them.
enum { entry_path_size = 4096 };
enum { link_target_size = 4096 };
// Room for a user or group name, NUL included: a longer one is not looked
// up, and the numeric id stands.
enum { owner_name_size = 64 };

// A modification time: seconds from the epoch (negative before 1970) and
// nanoseconds, 0 to 999999999, added to them.
struct entry_time {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};

// Where an entry's path or link target comes from, in rising precedence.
enum class name_source : unsigned char { header, gnu_long_name, pax, sparse_name };

struct name_origin {
  name_source source = name_source::header;
  bool too_long = false;  // the value did not fit its buffer
};

// The one rule of precedence, for the path and the link alike: a record
// from `source` replaces what `current` says when it ranks as high or
// higher, so the last of equal rank wins. A record that loses changes
// nothing, whether or not its value fits.
bool name_record_wins(const name_origin& current, name_source source);

// What the records read before a header (GNU long names, pax extended
// headers) say about the entry it starts. The names themselves are already
// in the walk's path and link buffers, unless their origin is the header
// or too long; a winning name that is too long skips the entry.
struct entry_overrides {
  name_origin path;
  name_origin link_target;
  bool size = false;         // size_value replaces the size field
  uint64_t size_value = 0;
  // Sparse files stored in pax form: the real size, and whether the map
  // is in the walk's sparse map (formats 0.0 and 0.1) or at the start of
  // the data (format 1.0).
  bool sparse = false;
  bool sparse_map_in_data = false;
  bool sparse_refused = false;  // its map could not be taken
  uint64_t sparse_real_size = 0;
  // Pax mtime, uid, gid, uname and gname, over the header's fields.
  bool mtime = false;
  entry_time mtime_value;
  bool uid = false;
  uint64_t uid_value = 0;
  bool gid = false;
  uint64_t gid_value = 0;
  bool user_name = false;
  char user_name_value[owner_name_size];
  bool group_name = false;
  char group_name_value[owner_name_size];
};

// One archive entry as the walk decoded it. The strings live in the walk's
// buffers and stay valid until the next header is read.
struct entry {
  const char* path;         // NUL-terminated; a trailing '/' taken off but from "/"
  int dir_length;           // dir_part_length(path) (disk/paths.h), set by the walk
  const char* link_target;  // NUL-terminated; what a link entry names
  unsigned char type;       // the typeflag; '5' after the trailing-slash rule
  unsigned char stored_type;  // the typeflag as stored
  uint32_t mode;            // the mode field as read
  uint64_t size;            // the file's size; for a sparse file, its real size
  uint64_t data_size;       // bytes of data records that follow the header
  // The path or link target that precedence gave it did not fit: nothing
  // is made for it, and `path` is the header's own name.
  bool name_too_long;
  sparse_map* sparse;       // the segments of a sparse file, or null
  bool sparse_map_in_data;  // the map is at the start of the data
  // A sparse file whose map was refused where the walk read it: nothing
  // is made for it.
  bool sparse_refused;
  sparse_map_source sparse_refused_in;
  // What -p restores. The names are empty when none was stored or one was
  // too long; an id that does not fit in 32 bits is no_id.
  entry_time mtime;
  uint32_t uid;
  uint32_t gid;
  char user_name[owner_name_size];
  char group_name[owner_name_size];
  uint32_t device_major;  // of a character or block device
  uint32_t device_minor;
};

// An owner id that was not stored, or does not fit.
enum : uint32_t { no_id = 0xFFFFFFFF };

// Decodes the checked (and, in a translating build, translated) header
// `record` into *e, applying `given`. Unless `given` names a record that
// fits, the path and link target are built from the header in `path`
// (entry_path_size bytes) and `link_target` (link_target_size bytes).
// False when the size field is negative or beyond 2^63; *e then holds only
// its path, link target, types and mode, which name it in the message.
bool decode_entry(const unsigned char* record, const entry_overrides& given,
                  char* path, char* link_target, entry* e);

// False for the entries that carry no data whatever their size field says:
// hard and symbolic links, devices, directories and FIFOs ('1' to '6'),
// and a regular file ('0' or NUL) that its trailing '/' makes a directory
// (`type` is the type after that rule), as every other reader takes it.
bool type_carries_data(unsigned char stored_type, unsigned char type);

struct checksum_result {
  unsigned long computed;  // sum of the record's unsigned bytes, field as blanks
  unsigned long stored;    // the chksum field's value
  bool matches;            // stored is the unsigned sum or the signed one
};

// Both values are masked to 21 bits. Old writers summed the bytes as
// signed chars, so a stored value equal to that sum matches too. The
// record is left as it is.
checksum_result verify_checksum(const unsigned char* record);

// True when bytes 257..262 are "ustar" and a NUL.
bool is_ustar(const unsigned char* record);

// Builds prefix '/' name (prefix only for ustar headers) into `path`, which
// has room for entry_path_size bytes.
void assemble_entry_path(const unsigned char* record, char* path);

// Applies the trailing-slash rule to `path`: a path ending in '/' loses
// that one '/', unless it is "/", and *type becomes '5'.
void mark_slash_directory(char* path, unsigned char* type);

#endif  // VEXT_FORMAT_HEADER_H_
