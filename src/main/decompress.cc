#include "main/decompress.h"

#include "diagnostics.h"
#include "input/gz_reader.h"

int decompress_to_output(gz_reader* reader, const run_output& output) {
  if (reader == nullptr) {
    print_diagnostic(output, "not a gzip file\n");
    return 1;
  }
  unsigned char piece[512];
  for (;;) {
    // Whole pieces the reader can hand out in place go out together.
    unsigned char* pieces = nullptr;
    const unsigned taken = gz_reader_take(reader, sizeof piece, 128, &pieces);
    int count;
    if (taken > 0) {
      count = static_cast<int>(taken * sizeof piece);
    } else {
      pieces = piece;
      count = gz_reader_read(reader, piece, sizeof piece);
    }
    if (count > 0) {
      if (fwrite(pieces, static_cast<size_t>(count), 1, output.out) != 1) {
        print_diagnostic(output, "write error\n");
        return 1;
      }
    } else if (count < 0) {
      // Every byte before the failure has been written.
      const gz_end end = gz_reader_finish(reader);
      if (end == gz_end::crc_error)
        print_diagnostic(output, "crc error\n");
      else if (end == gz_end::length_error)
        print_diagnostic(output, "length error\n");
      else
        report_read_error(output);  // also for damaged or cut-short data
      return 1;
    } else {
      if (fflush(output.out) != 0) {
        print_diagnostic(output, "flush error\n");
        return 1;
      }
      return 0;
    }
  }
}
