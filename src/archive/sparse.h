// Sparse files, as GNU tar and bsdtar store them: a map of the data
// segments (offset and length in the real file, in file order) and the
// real size, from the old GNU 'S' header and its extension records, from
// pax keywords, or from the start of the entry's data (pax format 1.0).
// Extraction writes each segment at its offset and leaves the gaps as
// holes. The map has a fixed capacity, so memory stays fixed.
#ifndef VEXT_ARCHIVE_SPARSE_H_
#define VEXT_ARCHIVE_SPARSE_H_

#include <cstdint>
#include <cstdio>

#include "run_state.h"

struct sparse_segment {
  uint64_t offset;
  uint64_t length;
};

enum { sparse_map_capacity = 4096 };

struct sparse_map {
  uint64_t real_size = 0;
  unsigned count = 0;
  sparse_segment segments[sparse_map_capacity];
};

// Appends a segment. False when the map is full, or the segment begins
// before the end of the previous one or ends past 2^63.
bool add_sparse_segment(sparse_map* map, uint64_t offset, uint64_t length);

// The old GNU 'S' header's four map slots and real size. Sets *extended
// when extension records follow. False for a malformed map.
bool read_gnu_sparse_header(const unsigned char* header, sparse_map* map,
                            bool* extended);

// One extension record (21 slots) after an 'S' header. Sets *extended when
// another follows. False for a malformed map.
bool read_gnu_sparse_extension(const unsigned char* record, sparse_map* map,
                               bool* extended);

// The pax value of GNU.sparse.map (format 0.1): "offset,length,..." with
// `length` bytes at `value`. False for a malformed value.
bool parse_sparse_map_value(const char* value, uint64_t length, sparse_map* map);

// Reads the entry's `stored_size` bytes of data and writes the segments
// of `map` at their offsets in `file`, leaving the gaps as holes, then
// sets the file's length to map->real_size. With `map_in_data` (pax
// format 1.0) the data begin with the map, in decimal lines padded to a
// whole record, and `map` is filled from them first. A null `file` still
// consumes the data. `record` is scratch for one record. Returns false
// after a fatal error's message.
bool extract_sparse_data(run_state* state, FILE* file, const char* path,
                         sparse_map* map, bool map_in_data,
                         uint64_t stored_size, unsigned char* record);

#endif  // VEXT_ARCHIVE_SPARSE_H_
