#include "archive/walk.h"

#include "archive/extract.h"
#include "archive/header.h"
#include "charset/translate.h"
#include "diagnostics.h"
#include "input/record_reader.h"

namespace {

// The walk proper; every way out of it goes through walk_archive, which
// then closes the output tree.
bool walk_records(run_state* state, entry_buffers* buffers) {
  const unsigned char* table = state->options.translation_table;
  unsigned char header[record_size];
  char path[entry_path_size];
  char link_target[link_target_size];

  for (;;) {
    if (!read_record(state, header)) return true;
    if (header[header_field::name] == 0) return true;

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

    if (!process_entry(state, decode_entry(header, path, link_target), buffers))
      return false;
  }
}

}  // namespace

bool walk_archive(run_state* state) {
  entry_buffers buffers;
  const bool extracting = !state->options.list_only;
  if (extracting) open_output_tree(&buffers.tree, state->options.local_only);
  const bool normal_end = walk_records(state, &buffers);
  // Modes held back are applied also when the run ends on an error: the
  // directories are there, and what was made inside them stays.
  if (extracting) close_output_tree(*state, &buffers.tree);
  return normal_end;
}
