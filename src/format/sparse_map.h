// Sparse files, as GNU tar and bsdtar store them: a map of the data
// segments (offset and length in the real file, in file order) and the
// real size, from the old GNU 'S' header and its extension records, from
// pax keywords, or from the start of the entry's data (pax format 1.0).
// This is the map itself, its readers for the GNU slots and the warnings
// for a map that is refused; sparse_writer.h reads a 1.0 map from the
// data and writes the segments. The map has a fixed capacity, so memory
// stays fixed.
//
// A map that is malformed, over capacity or at odds with the entry's
// sizes is never fatal: it gets one warning ending "data skipped", the
// entry's data are skipped by the stored size and the run goes on.
//
// Characters. The GNU slots and real size hold numbers that may be
// binary: like the header's other numeric fields they are read as stored,
// untranslated, their octal digits in ASCII. Pax values are read in native
// characters, as the walk hands them over.
#ifndef VEXT_FORMAT_SPARSE_MAP_H_
#define VEXT_FORMAT_SPARSE_MAP_H_

#include <cstdint>

#include "run_output.h"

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
// before the end of the previous one or ends past 2^63. Segments of length
// 0 are kept (GNU tar ends a map with one at the real size).
bool add_sparse_segment(sparse_map* map, uint64_t offset, uint64_t length);

// The maps written as a list of decimal numbers, offset and length by
// turns (the pax 0.1 map, the 1.0 map at the start of the data), are read
// by one reader of the pairs: each number in order goes to
// add_sparse_number.
struct sparse_pairs {
  bool have_offset = false;  // an offset waits for its length
  uint64_t offset = 0;
};

// Takes the next number of the list: an offset, or the length that makes a
// segment with the offset before it. False when add_sparse_segment refuses
// that segment.
bool add_sparse_number(sparse_pairs* pairs, sparse_map* map, uint64_t number);

// True when no offset waits for its length: the list ended on a whole pair.
bool sparse_pairs_complete(const sparse_pairs& pairs);

// Numbers in the two readers below are ASCII octal (blanks before, NUL or
// blank after, within the field's 12 bytes) or GNU base-256 (first byte 0x80,
// then big-endian), below 2^63 like every number of a map; a map in
// decimal follows add_decimal_digit's rule (tar_number.h). The first slot
// whose two fields both begin with NUL ends the slots of a record.

// The old GNU 'S' header's four map slots and real size; replaces the
// map's segments. Sets *extended when extension records follow, also when
// it returns false, so that the walk can still read past them. False for a
// malformed map or a full one.
bool read_gnu_sparse_header(const unsigned char* header, sparse_map* map,
                            bool* extended);

// One extension record (21 slots) after an 'S' header; appends to the map.
// Sets *extended when another follows, also when it returns false. False
// for a malformed map or a full one.
bool read_gnu_sparse_extension(const unsigned char* record, sparse_map* map,
                               bool* extended);

// Where the walk read a map that a reader above refused.
enum class sparse_map_source { gnu_header, gnu_extension, pax_header };

// The warning for a map refused by one of the readers above:
// "<path>: sparse map of more than 4096 segments, data skipped" when `map`
// is full, else "<path>: malformed sparse map in <source>, data skipped".
// The caller then creates nothing, skips the entry's data (after an 'S'
// header, once it has read the remaining extension records) and goes on.
void warn_refused_sparse_map(const run_output& output, const char* path,
                             sparse_map_source source, const sparse_map& map);

// "<path>: sparse map of more than 4096 segments, data skipped".
void warn_sparse_map_over_capacity(const run_output& output, const char* path);

#endif  // VEXT_FORMAT_SPARSE_MAP_H_
