// Extracting a sparse file: the map judged against the entry's stored
// data (a 1.0 map read from the start of the data first), then each
// segment written at its offset with the gaps left as holes.
//
// What is fatal. Every map problem leaves the walk in step, because the
// entry's stored size is known whatever the map says: a map that does not
// fit gets one warning ending "data skipped" (sparse_map.h), the entry's
// data are skipped by the stored size and the run goes on. Only an input
// that ends early ("unexpected EOF") and a failed write ("<path>: write
// error", as for regular files) are fatal. The map is judged whole before
// anything is made at the entry's name: a refused entry leaves what
// stands there untouched.
//
// Characters. The map at the start of the data and the data themselves
// are never translated: a sparse file is binary, written exactly as
// stored.
#ifndef VEXT_DISK_SPARSE_WRITER_H_
#define VEXT_DISK_SPARSE_WRITER_H_

#include <cstdint>
#include <cstdio>

#include "format/sparse_map.h"
#include "input/record_input.h"
#include "run_output.h"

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

#endif  // VEXT_DISK_SPARSE_WRITER_H_
