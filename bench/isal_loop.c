/* The bound for any decoder built on ISA-L: gzip members on standard input
 * are decoded by isal_inflate, which also parses each member header,
 * computes the CRC-32 as it decodes and checks it and the length against
 * the trailer; nothing else is done.
 *
 *   isal_loop < in.gz > out
 *
 * Input is read 16 KiB at a time; each call to isal_inflate gets a 64 KiB
 * output window, written out whole through stdio.
 */
#include <isa-l/igzip_lib.h>
#include <stdio.h>
#include <stdlib.h>

enum { input_size = 16384, window_size = 65536 };

static unsigned char input[input_size];
static unsigned char window[window_size];
static struct inflate_state state;

int main(void) {
  isal_inflate_init(&state);
  state.crc_flag = ISAL_GZIP;
  size_t count = fread(input, 1, sizeof input, stdin);
  state.next_in = input;
  state.avail_in = (uint32_t)count;
  while (state.avail_in > 0 || state.read_in_length > 0) {
    state.next_out = window;
    state.avail_out = window_size;
    int result = isal_inflate(&state);
    if (result != ISAL_DECOMP_OK) {
      fprintf(stderr, "isal_loop: isal_inflate failed (%d)\n", result);
      return 1;
    }
    fwrite(window, 1, window_size - state.avail_out, stdout);
    if (state.block_state == ISAL_BLOCK_FINISH) {
      /* A member has ended: whatever follows in hand is the next one. */
      unsigned back = (unsigned)state.read_in_length / 8;
      if (back > (unsigned)(state.next_in - input)) {
        fprintf(stderr, "isal_loop: member ends across an input block\n");
        return 1;
      }
      unsigned char* next = state.next_in - back;
      uint32_t left = state.avail_in + back;
      if (left == 0) {
        count = fread(input, 1, sizeof input, stdin);
        next = input;
        left = (uint32_t)count;
      }
      if (left == 0 || next[0] != 0x1f) break;
      isal_inflate_reset(&state);
      state.crc_flag = ISAL_GZIP;
      state.next_in = next;
      state.avail_in = left;
      continue;
    }
    if (state.avail_in == 0) {
      count = fread(input, 1, sizeof input, stdin);
      if (count == 0 && state.avail_out > 0) {
        fprintf(stderr, "isal_loop: input cut short\n");
        return 1;
      }
      state.next_in = input;
      state.avail_in = (uint32_t)count;
    }
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
