#include "walk/walk.h"

#include "walk/disk_thread.h"
#include "format/extended.h"
#include "disk/paths.h"
#include "walk/extract.h"
#include "format/header.h"
#include "format/tar_number.h"
#include "charset/translate.h"
#include "diagnostics.h"
#include "input/record_reader.h"

namespace {

// The header in native characters, but for its numeric fields that may be
// binary (uid, gid, size, mtime and the device numbers): those stay as
// stored and are read as ASCII.
void translate_header(const unsigned char* table, unsigned char* header) {
  translate_bytes(table, header, header_field::uid);
  const size_t after_mtime = header_field::mtime + header_field::mtime_width;
  translate_bytes(table, header + after_mtime, header_field::devmajor - after_mtime);
  const size_t after_devices = header_field::devminor + header_field::devminor_width;
  translate_bytes(table, header + after_devices, record_size - after_devices);
}

// `name` need not end within `width` bytes.
bool report_bad_size(const run_output& output, const char* name, int width) {
  print_diagnostic(output, "%.*s: corrupt header: size out of range\n", width, name);
  return false;
}

// The old GNU sparse map: four slots in the header, then extension records
// of 21 slots each for as long as the previous one says another follows.
// A refused map marks the entry, once all its extension records are read.
bool read_gnu_sparse_map(const run_options& options, run_input* input,
                         const run_output& output, const unsigned char* header, entry* e,
                         sparse_map* map, unsigned char* record) {
  bool extended = false;
  if (!read_gnu_sparse_header(header, map, &extended)) {
    e->sparse_refused = true;
    e->sparse_refused_in = sparse_map_source::gnu_header;
  }
  while (extended) {
    if (!read_record(input, record)) return report_read_failure(input, output);
    const unsigned char* table = options.translation_table;
    if (table != nullptr) translate_bytes(table, record, record_size);
    if (!read_gnu_sparse_extension(record, map, &extended) && !e->sparse_refused) {
      e->sparse_refused = true;
      e->sparse_refused_in = sparse_map_source::gnu_extension;
    }
  }
  return true;
}

// The walk proper; every way out of it goes through walk_archive, which
// then closes the output tree. With a disk thread the entries go to it.
bool walk_records(const run_options& options, run_input* input, run_output* output,
                  entry_buffers* buffers, disk_thread* disk) {
  const unsigned char* table = options.translation_table;
  unsigned char header[record_size];
  name_buffers names;
  sparse_map sparse;
  names.sparse = &sparse;
  entry_overrides pending;
  bool any_header = false;  // a checksum failure after one is corruption

  for (;;) {
    if (!read_record(input, header) || header[header_field::name] == 0)
      return check_archive_end(input, *output);

    // The stored sum is read in native characters, the sum itself is taken
    // over the bytes as read.
    if (table != nullptr)
      translate_bytes(table, header + header_field::chksum,
                      header_field::chksum_width);
    checksum_result sum = verify_checksum(header);
    if (!sum.matches) {
      print_diagnostic(*output, "%s\n", any_header ? "archive corrupted" : "not a tar archive");
      print_continuation(*output, "check sum %lu != %lu\n", sum.computed, sum.stored);
      return false;
    }
    any_header = true;
    if (table != nullptr) translate_header(table, header);

    if (is_extended_header(header[header_field::typeflag])) {
      // Its own name and size only: what came before applies to the entry.
      uint64_t size = 0;
      if (!parse_size_field(header + header_field::size, &size))
        return report_bad_size(*output, reinterpret_cast<const char*>(header),
                               header_field::name_width);
      if (!read_extended_header(options, input, *output, header, size, &names, &pending,
                                buffers->data))
        return false;
      continue;
    }

    entry e;
    if (!decode_entry(header, pending, names.path, names.link_target, &e))
      return report_bad_size(*output, e.path, entry_path_size);
    e.dir_length = dir_part_length(e.path);

    if (e.stored_type == 'S') {
      sparse.count = 0;
      if (!read_gnu_sparse_map(options, input, *output, header, &e, &sparse, buffers->data))
        return false;
      e.sparse = &sparse;
      e.size = sparse.real_size;
      e.sparse_map_in_data = false;
    } else if (pending.sparse || pending.sparse_refused) {
      sparse.real_size = pending.sparse_real_size;
      e.sparse = &sparse;
    }

    ++input->counters.entries_seen;
    if (!(disk != nullptr ? hand_over_entry(input, disk, e)
                          : process_entry(options, input, output, e, buffers)))
      return false;
    pending = entry_overrides{};
    sparse.count = 0;
  }
}

}  // namespace

bool walk_archive(const run_options& options, run_input* input, run_output* output) {
  entry_buffers buffers;
  const bool extracting = !options.list_only;
  disk_thread* disk =
      wants_disk_thread(options, *input) ? start_disk_thread(options, *input, output) : nullptr;
  if (disk != nullptr) {
    const bool normal_end = walk_records(options, input, output, &buffers, disk);
    const bool disk_ok = stop_disk_thread(output, disk);  // closes its output tree
    return normal_end && disk_ok;
  }
  if (extracting) open_extraction(options, &buffers);
  const bool normal_end = walk_records(options, input, output, &buffers, nullptr);
  if (extracting) close_extraction(*output, &buffers);
  return normal_end;
}
