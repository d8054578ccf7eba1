// CRC-32 speed of each implementation crc32.cc can use, over MIB mebibytes
// fed in 64 KiB pieces from a 1 MiB buffer that stays in cache, as the
// reader feeds its freshly decoded output: ISA-L's, crc32.cc's own fold
// (built without ISA-L, runs of 256 bytes and more), libdeflate's and
// zlib's. Prints one Markdown table row per implementation built in.
//   crc32_loop MIB ROUNDS
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "input/crc32.h"

#if VEXT_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace {

using crc_function = uint32_t (*)(uint32_t, const unsigned char*, size_t);

uint32_t with_zlib(uint32_t crc, const unsigned char* data, size_t size) {
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

uint32_t with_libdeflate(uint32_t crc, const unsigned char* data, size_t size) {
  return libdeflate_crc32(crc, data, size);
}

#if VEXT_HAVE_ISAL
uint32_t with_isal(uint32_t crc, const unsigned char* data, size_t size) {
  return crc32_gzip_refl(crc, data, size);
}
#endif

// The best of `rounds` runs over `total` bytes taken from `data` in turn,
// in GB/s; the CRC goes in `crc`.
double gigabytes_per_second(crc_function f, const std::vector<unsigned char>& data,
                            size_t total, int rounds, uint32_t* crc) {
  const size_t piece = 65536;
  double best = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    uint32_t value = 0;
    for (size_t done = 0; done < total; done += piece)
      value = f(value, data.data() + done % data.size(), piece);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double speed = static_cast<double>(total) / took.count() / 1e9;
    if (speed > best) best = speed;
    *crc = value;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: crc32_loop MIB ROUNDS\n");
    return 2;
  }
  const size_t total = static_cast<size_t>(atoi(argv[1])) << 20;
  const int rounds = atoi(argv[2]);
  std::vector<unsigned char> data(1 << 20);
  uint32_t seed = 1;
  for (unsigned char& byte : data) {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<unsigned char>(seed >> 16);
  }

  struct {
    const char* name;
    crc_function f;
  } implementations[] = {
#if VEXT_HAVE_ISAL
      {"ISA-L (`crc32_gzip_refl`)", with_isal},
#endif
      {nullptr, update_crc32},  // crc32.cc's choice without ISA-L
      {"libdeflate (`libdeflate_crc32`)", with_libdeflate},
      {"zlib (`crc32`)", with_zlib},
  };
  uint32_t expected = 0;
  gigabytes_per_second(with_zlib, data, total, 1, &expected);
  for (const auto& implementation : implementations) {
    uint32_t crc = 0;
    const double speed = gigabytes_per_second(implementation.f, data, total, rounds, &crc);
    if (crc != expected) {
      fprintf(stderr, "crc32_loop: %s gives %08x, zlib %08x\n", implementation.name, crc,
              expected);
      return 1;
    }
    if (implementation.name != nullptr)
      printf("| %s | %.1f |\n", implementation.name, speed);
    else
      printf("| crc32.cc without ISA-L: %s | %.1f |\n", crc32_implementation(), speed);
  }
  return 0;
}
