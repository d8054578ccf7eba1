// The CRC-32 of decoded data against zlib's, over lengths around every
// step of the folding (128-byte rounds, 16-byte pieces, the byte tail),
// odd alignments and a CRC carried over pieces.
#include "input/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

uint32_t zlib_crc32(uint32_t crc, const std::string& bytes, size_t at, size_t size) {
  return static_cast<uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(size)));
}

TEST(Crc32, AgreesWithZlib) {
  std::mt19937 generator(90);
  std::string bytes(70000, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::vector<size_t> sizes;
  for (size_t size = 0; size <= 600; ++size) sizes.push_back(size);
  for (size_t size : {1023u, 1024u, 1025u, 4096u + 15, 65536u, 65536u + 17, 69000u})
    sizes.push_back(size);
  for (size_t size : sizes)
    for (size_t at : {0u, 1u, 7u, 31u}) {
      if (at + size > bytes.size()) continue;
      const uint32_t start = size % 3 == 0 ? 0 : 0x12345678u * static_cast<uint32_t>(size);
      ASSERT_EQ(update_crc32(start, data + at, size), zlib_crc32(start, bytes, at, size))
          << size << " bytes at " << at << ", with " << crc32_implementation();
    }
  // Carried over pieces, as decoding hands them over.
  uint32_t crc = 0;
  for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 % 5000 + 1) {
    if (at + piece > bytes.size()) piece = bytes.size() - at;
    crc = update_crc32(crc, data + at, piece);
  }
  EXPECT_EQ(crc, zlib_crc32(0, bytes, 0, bytes.size()));
}

}  // namespace
