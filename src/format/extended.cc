/*
 * Reads the data that follows an extended header and keeps what it says in the name buffers and
 * *pending, from which decode_entry takes it. Long names and pax records both come through
 * read_data, which hands over the data piece by piece, so the input ends up past that data even
 * when nothing is stored. False goes up only for a failed read or skip; a malformed pax header
 * costs a warning and the run goes on.
 */
#include "format/extended.h"

#include "format/pax.h"
#include "format/sparse_map.h"
#include "charset/translate.h"
#include "diagnostics.h"
#include "input/record_reader.h"

namespace {

// Calls take(bytes, count) on each piece of the entry's `size` bytes of
// data, translated like a header. False after "unexpected EOF".
template <typename Take>
bool read_data(const run_options& options, run_input* input, const run_output& output,
               uint64_t size, unsigned char* record, Take take) {
  const unsigned char* table = options.translation_table;
  for (uint64_t remaining = size; remaining > 0;) {
    unsigned char* records;
    const unsigned got = read_records(input, record, records_holding(remaining), &records);
    if (got == 0) return report_read_failure(input, output);
    const uint64_t held = uint64_t{got} * record_size;
    // The last record is padded, so the final piece is cut to what remains: with 512-byte records,
    // 700 bytes of data fill 1024, and 700 are taken. Without the cut, padding would reach take
    // and `remaining` would wrap.
    const size_t count = static_cast<size_t>(remaining < held ? remaining : held);
    if (table != nullptr) translate_bytes(table, records, count);
    take(records, count);
    remaining -= count;
  }
  return true;
}

// A GNU long name or link name: the data up to its first NUL. Stored, and
// recorded in *origin, only when precedence lets it replace what is there.
bool read_long_name(const run_options& options, run_input* input, const run_output& output,
                    uint64_t size, char* buffer, size_t buffer_size, name_origin* origin,
                    unsigned char* record) {
  // Precedence is settled before the data is read, but a losing name is still consumed, or its
  // data would be taken for the next header.
  const bool store = name_record_wins(*origin, name_source::gnu_long_name);
  size_t length = 0;
  bool ended = false;
  bool overflow = false;
  auto take = [&](const unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count && !ended; ++i) {
      if (bytes[i] == 0) {
        ended = true;
      } else if (length + 1 < buffer_size) {
        if (store) buffer[length] = static_cast<char>(bytes[i]);
        ++length;
      } else {
        // Reached at the 4096th byte before any NUL when the buffer holds 4096, since one byte is
        // kept for the terminator.
        overflow = true;
      }
    }
  };
  if (!read_data(options, input, output, size, record, take)) return false;
  // An empty name changes neither buffer nor origin. One that overflowed is recorded though left
  // unterminated: too_long makes decode_entry rebuild the path from the header.
  if (!store || (length == 0 && !overflow)) return true;
  if (!overflow) buffer[length] = '\0';
  *origin = name_origin{name_source::gnu_long_name, overflow};
  return true;
}

bool read_pax_header(const run_options& options, run_input* input, const run_output& output,
                     const unsigned char* header, uint64_t size, name_buffers* names,
                     entry_overrides* pending, unsigned char* record) {
  pax_parser parser;
  pax_begin(&parser, names->path, sizeof names->path, names->link_target,
            sizeof names->link_target, names->sparse, pending);
  auto feed = [&](const unsigned char* bytes, size_t count) { pax_feed(&parser, bytes, count); };
  if (!read_data(options, input, output, size, record, feed))
    return false;
  const char* problem = pax_finish(&parser);
  if (problem != nullptr) {
    // The name field may fill its 100 bytes without a NUL, hence the bound.
    print_warning(output, "%.100s: malformed extended header (%s), not used\n",
                  reinterpret_cast<const char*>(header + header_field::name), problem);
    *pending = entry_overrides{};
    // Segments may have been added before the bad record was met. Name bytes may have been
    // overwritten too, but the origins just cleared make decode_entry build both names from the
    // header.
    names->sparse->count = 0;
  }
  return true;
}

}  // namespace

bool is_extended_header(unsigned char type) {
  return type == 'L' || type == 'K' || type == 'x' || type == 'X' || type == 'g' ||
         type == 'A';
}

bool read_extended_header(const run_options& options, run_input* input,
                          const run_output& output, const unsigned char* header, uint64_t size,
                          name_buffers* names, entry_overrides* pending,
                          unsigned char* record) {
  // The default takes every other type, so a type added to is_extended_header without a case here
  // is skipped.
  switch (header[header_field::typeflag]) {
    case 'L':
      return read_long_name(options, input, output, size, names->path, sizeof names->path,
                            &pending->path, record);
    case 'K':
      return read_long_name(options, input, output, size, names->link_target,
                            sizeof names->link_target, &pending->link_target, record);
    case 'x':
    case 'X':  // Solaris's name for the same records
      return read_pax_header(options, input, output, header, size, names, pending, record);
    default:  // 'g' and 'A': nothing vext restores
      return skip_entry_data(input, output, record, size);
  }
}
