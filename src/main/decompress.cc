#include "main/decompress.h"

#include "diagnostics.h"
#include "input/gz_reader.h"

int decompress_to_output(run_state* state) {
  if (state->reader == nullptr) {
    print_diagnostic(*state, "not a gzip file\n");
    return 1;
  }
  unsigned char piece[512];
  for (;;) {
    // Whole pieces the reader can hand out in place go out together.
    unsigned char* pieces = nullptr;
    const unsigned taken = gz_reader_take(state->reader, sizeof piece, 128, &pieces);
    int count;
    if (taken > 0) {
      count = static_cast<int>(taken * sizeof piece);
    } else {
      pieces = piece;
      count = gz_reader_read(state->reader, piece, sizeof piece);
    }
    if (count > 0) {
      if (fwrite(pieces, static_cast<size_t>(count), 1, state->out) != 1) {
        print_diagnostic(*state, "write error\n");
        return 1;
      }
    } else if (count < 0) {
      // Every byte before the failure has been written.
      const gz_end end = gz_reader_finish(state->reader);
      if (end == gz_end::crc_error)
        print_diagnostic(*state, "crc error\n");
      else if (end == gz_end::length_error)
        print_diagnostic(*state, "length error\n");
      else
        report_read_error(*state);  // also for damaged or cut-short data
      return 1;
    } else {
      if (fflush(state->out) != 0) {
        print_diagnostic(*state, "flush error\n");
        return 1;
      }
      return 0;
    }
  }
}
