// Speed of vext's own deflate decoder (src/input/deflate_decoder.h) next to
// zlib's inflate and ISA-L's isal_inflate, on one gzip member held in
// memory, on one core; built and run by deflate_decoder_speed.sh.
//
//   deflate_decoder_speed FILE.gz [ROUNDS]
//
// Each decoder decodes the member's deflate data whole, into a 1 MiB output
// buffer used over and over, ROUNDS times; the best round counts. Output
// MB/s are of decoded bytes (10^6 a second). Also: symbols mode from the
// start, symbols mode from a block in the middle with the window unknown,
// the resolution of symbols to bytes (few markers; markers as on text),
// and the block finder's bit positions a second.
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "input/deflate_decoder.h"

namespace {

enum : size_t { output_size = 1 << 20 };

double seconds_of(const std::function<void()>& run, int rounds) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

// Where the deflate data of a gzip member begin.
size_t skip_gzip_header(const std::vector<uint8_t>& file) {
  if (file.size() < 18 || file[0] != 0x1f || file[1] != 0x8b || file[2] != 8) {
    fprintf(stderr, "deflate_decoder_speed: not a gzip member\n");
    exit(1);
  }
  const uint8_t flags = file[3];
  size_t at = 10;
  if (flags & 4) at += 2 + (file[at] | file[at + 1] << 8);
  if (flags & 8)
    at = static_cast<size_t>(static_cast<const uint8_t*>(memchr(&file[at], 0, file.size() - at)) -
                             file.data()) +
         1;
  if (flags & 16)
    at = static_cast<size_t>(static_cast<const uint8_t*>(memchr(&file[at], 0, file.size() - at)) -
                             file.data()) +
         1;
  if (flags & 2) at += 2;
  return at;
}

void report(const char* what, size_t bytes, double seconds) {
  printf("| %s | %.0f |\n", what, bytes / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: deflate_decoder_speed FILE.gz [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? atoi(argv[2]) : 5;
  FILE* f = fopen(argv[1], "rb");
  if (f == nullptr) {
    perror(argv[1]);
    return 1;
  }
  std::vector<uint8_t> file;
  uint8_t chunk[65536];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
    file.insert(file.end(), chunk, chunk + n);
  fclose(f);
  const size_t start = skip_gzip_header(file);
  const uint8_t* data = file.data() + start;
  const size_t size = file.size() - start - 8;

  std::vector<uint8_t> out(output_size);
  std::vector<uint16_t> symbols(output_size);
  size_t total = 0;

  const double zlib_seconds = seconds_of(
      [&] {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<uint8_t*>(data);
        z.avail_in = static_cast<uInt>(size);
        total = 0;
        int status;
        do {
          z.next_out = out.data();
          z.avail_out = output_size;
          status = inflate(&z, Z_NO_FLUSH);
          total += output_size - z.avail_out;
        } while (status == Z_OK);
        inflateEnd(&z);
      },
      rounds);
  const size_t expected = total;
  printf("%zu bytes of deflate data, %zu decoded\n\n", size, expected);
  printf("| decoder | output MB/s |\n|---|---:|\n");
  report("zlib inflate", expected, zlib_seconds);

  static inflate_state isal;
  const double isal_seconds = seconds_of(
      [&] {
        isal_inflate_init(&isal);
        isal.crc_flag = ISAL_DEFLATE;
        isal.next_in = const_cast<uint8_t*>(data);
        isal.avail_in = static_cast<uint32_t>(size);
        total = 0;
        while (isal.block_state != ISAL_BLOCK_FINISH) {
          isal.next_out = out.data();
          isal.avail_out = output_size;
          if (isal_inflate(&isal) != ISAL_DECOMP_OK) break;
          total += output_size - isal.avail_out;
        }
      },
      rounds);
  report("ISA-L isal_inflate", total, isal_seconds);

  deflate_decoder* d = deflate_decoder_create();
  deflate_stop stop = deflate_stop::refused;
  const double bytes_seconds = seconds_of(
      [&] {
        deflate_start(d, data, size, 0, nullptr, 0, false);
        total = 0;
        deflate_progress p;
        do {
          p = deflate_decode_bytes(d, out.data(), output_size, UINT64_MAX);
          total += p.written;
        } while (p.stop == deflate_stop::output_full);
        stop = p.stop;
      },
      rounds);
  if (stop != deflate_stop::last_block || total != expected) {
    fprintf(stderr, "deflate_decoder_speed: vext's decoder stopped early (%zu bytes)\n", total);
    return 1;
  }
  report("vext, bytes", total, bytes_seconds);

  const double symbols_seconds = seconds_of(
      [&] {
        deflate_start(d, data, size, 0, nullptr, 0, false);
        total = 0;
        deflate_progress p;
        do {
          p = deflate_decode_symbols(d, symbols.data(), output_size, UINT64_MAX);
          total += p.written;
        } while (p.stop == deflate_stop::output_full);
      },
      rounds);
  report("vext, symbols", total, symbols_seconds);

  // From the first block the finder takes in the middle, to the end.
  uint64_t middle = size * 4;
  for (;;) {
    middle = deflate_find_block(data, size, middle, UINT64_MAX);
    if (middle == UINT64_MAX) break;
    deflate_start(d, data, size, middle, nullptr, 0, true);
    const deflate_progress p = deflate_decode_symbols(d, symbols.data(), 4096, UINT64_MAX);
    if (p.stop == deflate_stop::output_full) break;
    ++middle;
  }
  if (middle != UINT64_MAX) {
    const double unknown_seconds = seconds_of(
        [&] {
          deflate_start(d, data, size, middle, nullptr, 0, true);
          total = 0;
          deflate_progress p;
          do {
            p = deflate_decode_symbols(d, symbols.data(), output_size, UINT64_MAX);
            total += p.written;
          } while (p.stop == deflate_stop::output_full);
        },
        rounds);
    report("vext, symbols, window unknown, from the middle", total, unknown_seconds);
  }

  std::vector<uint8_t> window(deflate_window_size, 'w');
  for (size_t i = 0; i < output_size; ++i)
    symbols[i] = i % 4096 == 0 ? static_cast<uint16_t>(window_marker | (i % 32768))
                               : static_cast<uint16_t>(i & 0xff);
  const double resolve_seconds = seconds_of(
      [&] {
        for (int i = 0; i < 64; ++i)
          deflate_resolve(symbols.data(), output_size, window.data(), out.data());
      },
      rounds);
  report("deflate_resolve (a marker in 4096)", 64 * output_size, resolve_seconds);
  // As on text, where markers and bytes mix in nearly every run.
  for (size_t i = 0; i < output_size; ++i)
    symbols[i] = i % 3 != 0 ? static_cast<uint16_t>(window_marker | (i * 7919 % 32768))
                            : static_cast<uint16_t>(i & 0xff);
  const double mixed_seconds = seconds_of(
      [&] {
        for (int i = 0; i < 64; ++i)
          deflate_resolve(symbols.data(), output_size, window.data(), out.data());
      },
      rounds);
  report("deflate_resolve (two markers in three)", 64 * output_size, mixed_seconds);

  // The finder over the first MiB of the data (or all of it).
  const uint64_t scan_bits = (size < output_size ? size : output_size) * uint64_t{8};
  size_t candidates = 0;
  const double find_seconds = seconds_of(
      [&] {
        candidates = 0;
        for (uint64_t bit = 0; bit < scan_bits; ++bit) {
          bit = deflate_find_block(data, size, bit, scan_bits);
          if (bit == UINT64_MAX) break;
          ++candidates;
        }
      },
      rounds);
  printf("\n| block finder | million bit positions/s | candidates |\n|---|---:|---:|\n");
  printf("| deflate_find_block | %.1f | %zu in %llu bits |\n", scan_bits / find_seconds / 1e6,
         candidates, static_cast<unsigned long long>(scan_bits));
  deflate_decoder_destroy(d);
  return 0;
}
