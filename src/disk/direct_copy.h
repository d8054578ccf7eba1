// Copying a regular file's data from a plain tar on a seekable standard
// input straight into the output file, inside the kernel: no pass through
// the input stream's buffer, the data record buffer or the output stream's
// buffer. What it leaves behind is what reading the data record by record
// would have left: the same records counted in records_read, the input
// stream standing just past the entry's padded data, and, when the input is
// cut short, the output holding the entry's whole records that were there.
//
// It is used only where it cannot change a byte: records read straight
// from a plain stream (record_input's plain_stream: the data must be the
// input's own bytes, not decoded or handed over), no translation table
// (text files are translated as they pass), a standard input that is a
// regular file (its length is known and it can be read at an offset), and
// files of at least
// direct_copy_threshold bytes, below which the few calls it adds cost more
// than the copying through stdio that it saves.
#ifndef VEXT_DISK_DIRECT_COPY_H_
#define VEXT_DISK_DIRECT_COPY_H_

#include <cstdint>
#include <cstdio>

#include "input/record_input.h"
#include "run_options.h"

// Where the two paths take the same time (bench/results.md, "Measured
// apart").
constexpr uint32_t direct_copy_threshold = 1 << 14;

enum class direct_copy_result {
  declined,      // nothing read, written or counted: copy record by record
  copied,        // every data record consumed, the data written
  input_ended,   // the input ended first; the whole records there are written
  write_failed,  // the output failed; the run ends with a write error
};

// Consumes the `size` bytes of entry data that stand next in `source` and
// writes them to `out`, which is open for writing and may hold buffered
// output; with a null `out` (the file could not be created) the data is
// only consumed. Declines, having changed nothing, wherever the rules above
// do not allow it or the system cannot copy between these two files.
// Leaves `out`'s position at the end of what it wrote; the caller still
// closes it. Prints nothing: the caller reports the failures.
// `size` is 64-bit already, as entry sizes are.
direct_copy_result direct_copy_entry_data(const run_options& options, run_input* source,
                                          FILE* out, uint64_t size);

#endif  // VEXT_DISK_DIRECT_COPY_H_
