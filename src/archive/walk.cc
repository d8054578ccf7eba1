#include "archive/walk.h"

#include "archive/extract.h"
#include "archive/header.h"
#include "charset/translate.h"
#include "diagnostics.h"
#include "input/record_reader.h"

bool walk_archive(run_state* state) {
  const unsigned char* table = state->options.translation_table;
  unsigned char header[record_size];
  char path[entry_path_size];
  char link_target[link_target_size];
  entry_buffers buffers;

  for (;;) {
    if (!read_record(state, header) || header[header_field::name] == 0)
      return check_archive_end(state);

    // The stored sum is read in native characters, the sum itself is taken
    // over the bytes as read.
    if (table != nullptr)
      translate_bytes(table, header + header_field::chksum,
                      header_field::chksum_width);
    checksum_result sum = verify_checksum(header);
    if (!sum.matches) {
      print_diagnostic(*state, "%s\n",
                       state->entries_seen == 0 ? "not a tar archive" : "archive corrupted");
      fprintf(state->err, "check sum %lu != %lu\n", sum.computed, sum.stored);
      return false;
    }
    if (table != nullptr) translate_bytes(table, header, record_size);
    ++state->entries_seen;

    if (!process_entry(state, decode_entry(header, path, link_target), &buffers))
      return false;
  }
}
