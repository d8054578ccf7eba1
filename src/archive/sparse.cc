/*
 * Stands in for sparse support with functions that return false at once, reading none of their
 * arguments and leaving the map and the extended flags as the caller set them.
 */
#include "archive/sparse.h"

// Not built yet: every map is refused.
bool add_sparse_segment(sparse_map*, uint64_t, uint64_t) { return false; }
bool read_gnu_sparse_header(const unsigned char*, sparse_map*, bool*) { return false; }
bool read_gnu_sparse_extension(const unsigned char*, sparse_map*, bool*) { return false; }
bool parse_sparse_map_value(const char*, uint64_t, sparse_map*) { return false; }
bool extract_sparse_data(run_state*, FILE*, const char*, sparse_map*, bool, uint64_t,
                         unsigned char*) {
  return false;
}
