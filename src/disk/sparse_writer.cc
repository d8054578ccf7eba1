#include "disk/sparse_writer.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

#include "disk/tree_messages.h"
#include "format/tar_number.h"
#include "diagnostics.h"
#include "input/record_reader.h"

namespace {

// The map at the start of 1.0 data is ASCII whatever the host: the data are
// never translated.
const unsigned char ascii_zero = 0x30;
const unsigned char ascii_nine = 0x39;
const unsigned char ascii_newline = 0x0a;

// The records of the entry's data not yet read. Every read goes through
// here, so that the walk stays in step whatever happens to the map.
struct stored_data {
  run_input* input;
  const run_output* output;
  unsigned char* scratch;
  uint64_t records_left;
};

// Points *records at up to `most` records; 0 after "unexpected EOF".
unsigned next_records(stored_data* data, uint64_t most, unsigned char** records) {
  const uint64_t bound = most < data->records_left ? most : data->records_left;
  const unsigned got = read_records(data->input, data->scratch, bound, records);
  if (got == 0) {
    report_read_failure(data->input, *data->output);
    return 0;
  }
  data->records_left -= got;
  return got;
}

bool skip_rest(stored_data* data) {
  unsigned char* records;
  while (data->records_left > 0)
    if (next_records(data, data->records_left, &records) == 0) return false;
  return true;
}

// Warns, then skips what is left of the data. The walk stays in step.
bool refuse(stored_data* data, const char* path, const char* problem) {
  print_warning(*data->output, "%s: %s, data skipped\n", path, problem);
  return skip_rest(data);
}

// The verdict on a refused map once its data are skipped: failed when the
// input ended there.
sparse_map_verdict refusal(bool skipped) {
  return skipped ? sparse_map_verdict::refused : sparse_map_verdict::failed;
}

enum class map_result { complete, malformed, over_capacity, past_data, end_of_input };

// Reads the 1.0 map from the first records of the data: the count, then an
// offset and a length per segment, each a decimal number on its own line.
// The rest of the record holding the last line is padding. *map_bytes
// gets the records it took, in bytes.
map_result read_data_map(stored_data* data, sparse_map* map, uint64_t* map_bytes) {
  map->count = 0;
  uint64_t numbers_left = 1;  // the count, until it is known
  bool count_known = false;
  uint64_t value = 0;
  bool have_digit = false;
  uint64_t pending_offset = 0;
  bool have_offset = false;
  *map_bytes = 0;
  while (numbers_left > 0) {
    if (data->records_left == 0) return map_result::past_data;
    unsigned char* records;
    if (next_records(data, 1, &records) == 0) return map_result::end_of_input;
    *map_bytes += record_size;
    for (size_t i = 0; i < record_size && numbers_left > 0; ++i) {
      const unsigned char byte = records[i];
      if (byte >= ascii_zero && byte <= ascii_nine) {
        if (!add_decimal_digit(&value, byte - ascii_zero)) return map_result::malformed;
        have_digit = true;
        continue;
      }
      if (byte != ascii_newline || !have_digit) return map_result::malformed;
      if (!count_known) {
        if (value > sparse_map_capacity) return map_result::over_capacity;
        count_known = true;
        numbers_left = 2 * value;
      } else {
        --numbers_left;
        if (!have_offset) {
          pending_offset = value;
          have_offset = true;
        } else {
          if (!add_sparse_segment(map, pending_offset, value)) return map_result::malformed;
          have_offset = false;
        }
      }
      value = 0;
      have_digit = false;
    }
  }
  return map_result::complete;
}

// Where the map's segments go: the segment being written and how much of
// it is left, and the file's position, so that only a gap costs a seek.
struct segment_writer {
  FILE* file;
  const sparse_map* map;
  unsigned index;
  uint64_t left_in_segment;
  uint64_t position;
};

// Moves to the next segment that holds bytes, seeking to its offset when
// the file is not there. False when the seek fails.
bool start_segment(segment_writer* writer) {
  while (writer->index < writer->map->count &&
         writer->map->segments[writer->index].length == 0)
    ++writer->index;
  if (writer->index == writer->map->count) return true;
  const sparse_segment& segment = writer->map->segments[writer->index];
  writer->left_in_segment = segment.length;
  if (segment.offset != writer->position &&
      fseeko(writer->file, static_cast<off_t>(segment.offset), SEEK_SET) != 0)
    return false;
  writer->position = segment.offset;
  return true;
}

// Writes `count` bytes of the stored data, which run on from one segment
// into the next. False also for bytes beyond the last segment, which a
// checked map never leaves.
bool write_data(segment_writer* writer, const unsigned char* bytes, uint64_t count) {
  while (count > 0) {
    if (writer->index >= writer->map->count) return false;
    const uint64_t piece = count < writer->left_in_segment ? count : writer->left_in_segment;
    if (fwrite(bytes, 1, piece, writer->file) != piece) return false;
    bytes += piece;
    count -= piece;
    writer->position += piece;
    writer->left_in_segment -= piece;
    if (writer->left_in_segment == 0) {
      ++writer->index;
      if (!start_segment(writer)) return false;
    }
  }
  return true;
}

bool write_segments(stored_data* data, FILE* file, const char* path,
                    const sparse_map& map, uint64_t data_bytes) {
  // No position yet: the first segment always seeks, wherever the file was.
  segment_writer writer{file, &map, 0, 0, ~uint64_t{0}};
  if (!start_segment(&writer)) return report_write_error(*data->output, path);
  while (data->records_left > 0) {
    unsigned char* records;
    const unsigned got = next_records(data, data->records_left, &records);
    if (got == 0) return false;
    const uint64_t span = uint64_t{got} * record_size;
    const uint64_t useful = data_bytes < span ? data_bytes : span;
    if (!write_data(&writer, records, useful)) return report_write_error(*data->output, path);
    data_bytes -= useful;
  }
  if (fflush(file) != 0 ||
      ftruncate(fileno(file), static_cast<off_t>(map.real_size)) != 0)
    return report_write_error(*data->output, path);
  return true;
}

}  // namespace

sparse_map_verdict take_sparse_map(run_input* input, const run_output& output, const char* path,
                                   sparse_map* map, bool map_in_data, uint64_t stored_size,
                                   unsigned char* record, sparse_data* rest) {
  stored_data data{input, &output, record, records_holding(stored_size)};
  uint64_t map_bytes = 0;
  if (map_in_data) {
    switch (read_data_map(&data, map, &map_bytes)) {
      case map_result::complete:
        break;
      case map_result::end_of_input:
        return sparse_map_verdict::failed;
      case map_result::over_capacity:
        warn_sparse_map_over_capacity(output, path);
        return refusal(skip_rest(&data));
      case map_result::malformed:
        return refusal(refuse(&data, path, "malformed sparse map in data"));
      case map_result::past_data:
        return refusal(refuse(&data, path, "sparse map runs past the stored data"));
    }
    if (map_bytes > stored_size)
      return refusal(refuse(&data, path, "sparse map runs past the stored data"));
  }

  const uint64_t segment_bytes = stored_size - map_bytes;
  uint64_t mapped = 0;
  for (unsigned i = 0; i < map->count; ++i) mapped += map->segments[i].length;
  if (mapped != segment_bytes)
    return refusal(refuse(&data, path, "sparse map does not add up to the stored size"));
  if (map->count > 0) {
    const sparse_segment& last = map->segments[map->count - 1];
    if (last.offset + last.length > map->real_size)
      return refusal(refuse(&data, path, "sparse map reaches past the file's size"));
  }
  *rest = sparse_data{data.records_left, segment_bytes};
  return sparse_map_verdict::taken;
}

bool write_sparse_data(run_input* input, const run_output& output, FILE* file, const char* path,
                       const sparse_map& map, sparse_data* rest, unsigned char* record) {
  stored_data data{input, &output, record, rest->records_left};
  const bool done = file == nullptr ? skip_rest(&data)
                                    : write_segments(&data, file, path, map, rest->segment_bytes);
  rest->records_left = data.records_left;
  return done;
}
