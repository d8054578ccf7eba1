#include "disk/direct_copy.h"

#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "record.h"

namespace {

// Each call moves at most this much, well inside what either call takes.
const uint64_t largest_call = 1u << 30;

// Errors by which copy_file_range says only that it cannot copy between
// these two files (another file system, a kernel without it, a pipe).
bool range_copy_unsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

struct copy_outcome {
  uint64_t copied = 0;
  bool failed = false;       // a write (or read) error: see errno
  bool unsupported = false;  // neither call works here; nothing was copied
};

// Copies `count` bytes of `in_fd` from `offset` on to `out_fd` at its own
// position, which advances. Fewer than `count` only when the input ends or
// a call fails.
copy_outcome copy_bytes(int in_fd, off_t offset, int out_fd, uint64_t count) {
  copy_outcome outcome;
  bool by_range = true;
  while (outcome.copied < count) {
    const size_t want = static_cast<size_t>(std::min(count - outcome.copied, largest_call));
    const ssize_t moved = by_range
                              ? copy_file_range(in_fd, &offset, out_fd, nullptr, want, 0)
                              : sendfile(out_fd, in_fd, &offset, want);
    if (moved > 0) {
      outcome.copied += static_cast<uint64_t>(moved);
    } else if (moved == 0) {
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (by_range && range_copy_unsupported(errno)) {
      by_range = false;
    } else {
      outcome.unsupported = outcome.copied == 0 && (errno == EINVAL || errno == ENOSYS);
      outcome.failed = !outcome.unsupported;
      break;
    }
  }
  return outcome;
}

}  // namespace

direct_copy_result direct_copy_entry_data(const run_options& options, run_input* source,
                                          FILE* out, uint64_t size) {
  FILE* in = source->records.plain_stream;
  if (in == nullptr || options.translation_table != nullptr || size < direct_copy_threshold)
    return direct_copy_result::declined;
  const int in_fd = fileno(in);
  struct stat input;
  if (in_fd < 0 || fstat(in_fd, &input) != 0 || !S_ISREG(input.st_mode))
    return direct_copy_result::declined;
  const off_t start = ftello(in);
  if (start < 0) return direct_copy_result::declined;

  // Reading record by record delivers the whole records that are there and
  // drops a partial one; each delivered record is written whole but the
  // last of the entry, which is written up to the entry's size.
  const uint64_t records = records_holding(size);
  const uint64_t there =
      input.st_size > start ? static_cast<uint64_t>(input.st_size - start) / record_size : 0;
  uint64_t delivered = std::min(records, there);
  const uint64_t bytes = delivered == records ? size : delivered * record_size;

  if (out != nullptr && bytes > 0) {
    if (fflush(out) != 0) return direct_copy_result::write_failed;
    const copy_outcome outcome = copy_bytes(in_fd, start, fileno(out), bytes);
    if (outcome.unsupported) return direct_copy_result::declined;
    if (outcome.failed) return direct_copy_result::write_failed;
    // stdio takes up the position the copy left on the descriptor.
    fseeko(out, 0, SEEK_CUR);
    // The input grew shorter while it was read: count what came.
    if (outcome.copied < bytes) delivered = outcome.copied / record_size;
  }

  source->counters.records_read += delivered;
  const off_t past = start + static_cast<off_t>(delivered * record_size);
  if (fseeko(in, past, SEEK_SET) != 0 || delivered < records)
    return direct_copy_result::input_ended;
  return direct_copy_result::copied;
}
