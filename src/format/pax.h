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
// dropped without a word: only -p reads them. A uid or gid too large for
// 63 bits is kept as UINT64_MAX, so that -p can tell it does not fit.
#ifndef VEXT_FORMAT_PAX_H_
#define VEXT_FORMAT_PAX_H_

#include <cstddef>
#include <cstdint>

#include "format/header.h"
#include "format/sparse_map.h"
#include "format/tar_number.h"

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
  // What the records say, written straight into the caller's overrides
  // (header.h) as each record ends. A value is taken only when its keyword
  // was given with a non-empty value.
  entry_overrides* given;
  const char* problem = nullptr;  // the first malformation, or null

  // The record being read.
  pax_phase phase = pax_phase::length;
  decimal_scan length;         // LEN, as it streams
  uint64_t record_length = 0;  // LEN, once read
  uint64_t record_used = 0;    // bytes of the record consumed so far
  char keyword_text[32];
  size_t keyword_length = 0;
  pax_keyword keyword = pax_keyword::other;
  size_t value_length = 0;     // of a name or number value
  decimal_reading number;      // a decimal value, as it streams
  // The GNU.sparse.map value, parsed as it streams: the number being read
  // and the pairs it makes.
  decimal_scan map_number;
  sparse_pairs map_pairs;
  // Format 0.0: an offset waiting for its numbytes.
  bool have_pending_offset = false;
  uint64_t pending_offset = 0;
};

// Starts a parse whose names go into `path` and `link` (sizes counting the
// terminating NUL), whose sparse segments are added to `map`, and whose
// other values go into *given, over what the records before this header
// left there (the path's and link's origins among them). On a problem the
// caller drops *given whole.
void pax_begin(pax_parser* parser, char* path, size_t path_size, char* link, size_t link_size,
               sparse_map* map, entry_overrides* given);

// Takes the next `count` bytes of the extended header's data. After a
// problem the rest is consumed without a look.
void pax_feed(pax_parser* parser, const unsigned char* bytes, size_t count);

// Ends the parse: a record cut short by the end of the data is a problem.
// Returns the problem, a short phrase for the warning, or null when every
// record was well formed.
const char* pax_finish(pax_parser* parser);

#endif  // VEXT_FORMAT_PAX_H_
