// Sparse files, as GNU tar and bsdtar store them: a map of the data
// segments (offset and length in the real file, in file order) and the
// real size, from the old GNU 'S' header and its extension records, from
// pax keywords, or from the start of the entry's data (pax format 1.0).
// Extraction writes each segment at its offset and leaves the gaps as
// holes. The map has a fixed capacity, so memory stays fixed.
//
// What is fatal. Every map problem leaves the walk in step, because the
// entry's stored size is known whatever the map says and the extension
// records are chained by their own flag: a map that is malformed, over
// capacity or at odds with the entry's sizes gets one warning ending
// "data skipped", the entry's data are skipped by the stored size and the
// run goes on. Only an input that ends early ("unexpected EOF") and a
// failed write ("<path>: write error", as for regular files) are fatal.
// The map is judged whole, a 1.0 map read from the data first, before
// anything is made at the entry's name: a refused entry leaves what stands
// there untouched.
//
// Characters. The header fields, extension records and pax values are
// read in native characters, as the walk hands them over (translated in a
// translating build, like every header field). The map at the start of
// the data and the data themselves are never translated: a sparse file is
// binary, written exactly as stored.
#ifndef VEXT_ARCHIVE_SPARSE_H_
#define VEXT_ARCHIVE_SPARSE_H_

#include <cstdint>
#include <cstdio>

#include "input/record_input.h"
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

// Numbers in the two readers below are octal (blanks before, NUL or blank
// after, within the field's 12 bytes) or GNU base-256 (first byte 0x80,
// then big-endian). The first slot whose two fields both begin with NUL
// ends the slots of a record.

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

// Appends a decimal digit to the number *value of a map in decimal (the
// pax GNU.sparse.map value, the map at the start of 1.0 data). False when
// the number would reach 2^63, the bound of every number of a map.
bool add_sparse_map_digit(uint64_t* value, unsigned digit);

// Where the walk read a map that a reader above refused.
enum class sparse_map_source { gnu_header, gnu_extension, pax_header };

// The warning for a map refused by one of the readers above:
// "<path>: sparse map of more than 4096 segments, data skipped" when `map`
// is full, else "<path>: malformed sparse map in <source>, data skipped".
// The caller then creates nothing, skips the entry's data (after an 'S'
// header, once it has read the remaining extension records) and goes on.
void warn_refused_sparse_map(const run_output& output, const char* path,
                             sparse_map_source source, const sparse_map& map);

// What is left of an entry's stored data once its map is taken: the
// records not yet read, and the bytes in them that the segments hold.
struct sparse_data {
  uint64_t records_left;
  uint64_t segment_bytes;
};

enum class sparse_map_verdict { taken, refused, failed };

// Judges the map of a sparse entry with `stored_size` bytes of data, before
// its file is opened. With `map_in_data` (pax format 1.0) the data begin
// with the map, in decimal lines padded to a whole record, and `map` is
// filled from them first (its real_size is kept). A map that does not fit
// (malformed or over capacity in the data, its segments not adding up to
// the stored data, or reaching past the real size) is warned about as
// described at the top and the rest of the data skipped: refused. Failed
// after a fatal error's message. Once taken, *data says what is left for
// write_sparse_data. `record` is scratch for one record.
sparse_map_verdict take_sparse_map(run_input* input, const run_output& output, const char* path,
                                   sparse_map* map, bool map_in_data, uint64_t stored_size,
                                   unsigned char* record, sparse_data* data);

// Reads the rest of the data that take_sparse_map left in *data and writes
// the segments of `map` at their offsets in `file`, leaving the gaps as
// holes, then sets the file's length to map.real_size. Every record is
// consumed and counted; a null `file` still consumes them. Returns false
// after a fatal error's message. The caller keeps `file` and closes it;
// all written has been flushed.
bool write_sparse_data(run_input* input, const run_output& output, FILE* file, const char* path,
                       const sparse_map& map, sparse_data* data, unsigned char* record);

#endif  // VEXT_ARCHIVE_SPARSE_H_
