/* The bound for any decoder built on zlib: gzip members on standard input
 * are inflated with zlib's raw deflate decoder, and nothing else is done.
 * The member headers are skipped, the trailers are not checked and no CRC
 * is computed, as in vext.
 *
 *   inflate_loop [-w WINDOW_BYTES] [-V] < in.gz > out
 *
 * Input is read 16 KiB at a time; each call to inflate gets an output
 * window of WINDOW_BYTES (default 65536), so that a small window, such as
 * one 512-byte tar record per call, shows what it costs inside zlib.
 * Output goes through one 64 KiB stdio buffer whatever the window, so the
 * number of writes does not depend on it. -V prints zlib's version.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

enum { input_size = 16384, output_buffer_size = 65536 };

static unsigned char input[input_size];
static z_stream stream;
static int input_ended;

static int fill(void) {
  if (stream.avail_in > 0) return 1;
  if (input_ended) return 0;
  size_t count = fread(input, 1, sizeof input, stdin);
  if (count == 0) {
    input_ended = 1;
    return 0;
  }
  stream.next_in = input;
  stream.avail_in = (uInt)count;
  return 1;
}

static int next_byte(void) {
  if (!fill()) return -1;
  stream.avail_in--;
  return *stream.next_in++;
}

static void fail(const char* message) {
  fprintf(stderr, "inflate_loop: %s\n", message);
  exit(1);
}

/* Returns 0 at the clean end of the input, 1 when a member follows. */
static int skip_member_header(void) {
  int first = next_byte();
  if (first < 0) return 0;
  if (first != 0x1f || next_byte() != 0x8b || next_byte() != 8) fail("not a gzip member");
  int flags = next_byte();
  if (flags < 0) fail("cut-short header");
  for (int i = 0; i < 6; i++) next_byte();
  if (flags & 4) {
    int low = next_byte(), high = next_byte();
    for (int n = low | high << 8; n > 0; n--) next_byte();
  }
  for (int field = 8; field <= 16; field <<= 1)
    if (flags & field) {
      int c;
      do c = next_byte();
      while (c > 0);
    }
  if (flags & 2) {
    next_byte();
    next_byte();
  }
  if (input_ended) fail("cut-short header");
  return 1;
}

int main(int argc, char** argv) {
  size_t window = 65536;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-V") == 0) {
      printf("zlib %s\n", zlibVersion());
      return 0;
    } else if (strcmp(argv[i], "-w") == 0 && i + 1 < argc) {
      window = strtoul(argv[++i], NULL, 10);
    } else {
      fprintf(stderr, "usage: inflate_loop [-w WINDOW_BYTES] [-V] < in.gz > out\n");
      return 2;
    }
  }
  if (window == 0) fail("the window must be at least one byte");
  unsigned char* out = malloc(window);
  static char output_buffer[output_buffer_size];
  if (out == NULL || setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer) != 0)
    fail("out of memory");
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) fail("inflateInit2 failed");

  while (skip_member_header()) {
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      fill();  /* at the end of the input, inflate may still have output */
      stream.next_out = out;
      stream.avail_out = (uInt)window;
      status = inflate(&stream, Z_NO_FLUSH);
      size_t made = window - stream.avail_out;
      if (status == Z_BUF_ERROR && made == 0) fail("cut-short member");
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        fail("corrupt deflate data");
      if (made > 0 && fwrite(out, 1, made, stdout) != made) fail("write error");
    }
    for (int i = 0; i < 8; i++)
      if (next_byte() < 0) fail("cut-short trailer");
    inflateReset(&stream);
  }
  if (fflush(stdout) != 0) fail("write error");
  return 0;
}
