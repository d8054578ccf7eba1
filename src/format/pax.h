// Parsing the records of a pax extended header ('x'): "LEN KEY=VALUE\n",
// LEN counting the whole record. The data is fed in pieces as it is read,
// so that no record is ever held whole: names go straight into the
// caller's buffers, numbers are read as they stream (by tar_number.h's
// decimal rule), and every keyword vext does not use (access times,
// xattrs, comments...) is consumed unstored.
//
// Kept: path, linkpath, size, mtime, uid, gid, uname, gname, and for
// sparse files GNU.sparse.name,
// GNU.sparse.realsize and .size (the real size), .major and .minor (the
// format), .map (format 0.1) and the .offset/.numbytes pairs (format 0.0).
//
// The bytes are in the native character set: the caller translates them
// as it translates a header. An mtime, uid or gid that is not a number is
// dropped without a word: only -p reads them.
#ifndef VEXT_FORMAT_PAX_H_
#define VEXT_FORMAT_PAX_H_

#include <cstddef>
#include <cstdint>

#include "format/header.h"
#include "format/tar_number.h"

struct sparse_map;

// What the records said. A flag is set only when its keyword was given
// with a non-empty value.
struct pax_values {
  // Where the path and link target now come from: as given to pax_begin,
  // or this header's path, GNU.sparse.name or linkpath where precedence
  // let them replace it; the buffer holds the value unless it is too long.
  name_origin path;
  name_origin link;
  bool size = false;
  uint64_t size_value = 0;
  bool sparse_real_size = false;
  uint64_t sparse_real_size_value = 0;
  bool sparse_major = false;
  uint64_t sparse_major_value = 0;
  bool sparse_segments = false;  // map segments were added to the map
  // The map was malformed or too long: the entry cannot be rebuilt. The
  // other records still count.
  bool sparse_refused = false;
  bool mtime = false;
  entry_time mtime_value;
  bool uid = false;
  uint64_t uid_value = 0;
  bool gid = false;
  uint64_t gid_value = 0;
  // A name too long for its buffer is kept as an empty one.
  bool user_name = false;
  char user_name_value[owner_name_size];
  bool group_name = false;
  char group_name_value[owner_name_size];
};

enum class pax_keyword {
  other, path, linkpath, size, sparse_name, sparse_real_size, sparse_major,
  sparse_minor, sparse_numblocks, sparse_map, sparse_offset, sparse_numbytes,
  mtime, uid, gid, user_name, group_name
};

enum class pax_phase { length, keyword, value, newline, failed };

struct pax_parser {
  // The caller's buffers, which the parser fills but does not own.
  char* path;
  size_t path_size;
  char* link;
  size_t link_size;
  sparse_map* map;

  pax_values values;
  const char* problem = nullptr;  // the first malformation, or null

  // The record being read.
  pax_phase phase = pax_phase::length;
  uint64_t record_length = 0;  // LEN
  uint64_t record_used = 0;    // bytes of it consumed so far
  unsigned length_digits = 0;
  char keyword_text[32];
  size_t keyword_length = 0;
  pax_keyword keyword = pax_keyword::other;
  size_t value_length = 0;     // of a name or number value
  decimal_reading number;      // a decimal value, as it streams
  // The GNU.sparse.map value, parsed as it streams: a number being read
  // and, once its comma is seen, the offset of the pair.
  uint64_t map_number = 0;
  unsigned map_digits = 0;
  bool map_have_offset = false;
  uint64_t map_offset = 0;
  // Format 0.0: an offset waiting for its numbytes.
  bool have_pending_offset = false;
  uint64_t pending_offset = 0;
};

// Starts a parse whose names go into `path` and `link` (sizes counting the
// terminating NUL), where the records before this header left them with
// the origins given, and whose sparse segments are added to `map`, which
// the caller has cleared.
void pax_begin(pax_parser* parser, char* path, size_t path_size, name_origin path_origin,
               char* link, size_t link_size, name_origin link_origin, sparse_map* map);

// Takes the next `count` bytes of the extended header's data. After a
// problem the rest is consumed without a look.
void pax_feed(pax_parser* parser, const unsigned char* bytes, size_t count);

// Ends the parse: a record cut short by the end of the data is a problem.
// Returns the problem, a short phrase for the warning, or null when every
// record was well formed.
const char* pax_finish(pax_parser* parser);

#endif  // VEXT_FORMAT_PAX_H_
