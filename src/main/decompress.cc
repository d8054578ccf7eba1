#include "main/decompress.h"

#include "diagnostics.h"
#include "input/gz_reader.h"
#include "input/input_end.h"

int decompress_to_output(gz_reader* reader, const run_output& output) {
  if (reader == nullptr) {
    print_diagnostic(output, "not a gzip file\n");
    return 1;
  }
  unsigned char piece[512];
  for (;;) {
    // Whole pieces the reader can hand out in place go out together.
    unsigned char* pieces = nullptr;
    const unsigned taken = gz_reader_take(reader, sizeof piece, 4096, &pieces);
    int count;
    if (taken > 0) {
      count = static_cast<int>(taken * sizeof piece);
    } else {
      pieces = piece;
      count = gz_reader_read(reader, piece, sizeof piece);
    }
    if (count > 0) {
      if (fwrite(pieces, static_cast<size_t>(count), 1, output.out) != 1) {
        report_output_write_error(output);
        return 1;
      }
    } else if (count < 0) {
      // Every byte before the failure has been written.
      // Damaged or cut-short data is a read error here: there is no
      // archive to have ended early.
      const input_end end = gzip_input_end(gz_reader_finish(reader));
      const bool trailer_differs = end == input_end::crc_error || end == input_end::length_error;
      report_input_end(output, trailer_differs ? end : input_end::read_error);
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
