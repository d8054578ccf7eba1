#include "main/decompress.h"

#include "input/gz_reader.h"

int decompress_to_output(run_state* state) {
  if (state->reader == nullptr) {
    fprintf(state->err, "%s: not a gzip file\n", state->program_name);
    return 1;
  }
  unsigned char piece[512];
  for (;;) {
    // Whole pieces the reader can hand out in place go out together.
    unsigned char* pieces = piece;
    const unsigned taken = gz_reader_take(state->reader, sizeof piece, 128, &pieces);
    const int count = taken > 0 ? static_cast<int>(taken * sizeof piece)
                                : gz_reader_read(state->reader, piece, sizeof piece);
    if (count > 0) {
      if (fwrite(pieces, static_cast<size_t>(count), 1, state->out) != 1) {
        fprintf(state->err, "%s: write error\n", state->program_name);
        return 1;
      }
    } else if (count < 0) {
      fprintf(state->err, "%s: read error\n", state->program_name);
      return 1;
    } else {
      if (fflush(state->out) != 0) {
        fprintf(state->err, "%s: flush error\n", state->program_name);
        return 1;
      }
      return 0;
    }
  }
}
