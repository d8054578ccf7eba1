// vext's own deflate decoder against zlib's raw inflate, over raw deflate
// streams.
//
// Input: byte 0 seeds the sizes of the output pieces, the rest is the
// stream. Whatever the decoder takes, zlib takes too, with the same bytes
// and ending in the same byte; where the decoder refuses or runs out, what
// it vouched for is what zlib gives first. Decoding in pieces of varying
// sizes, in bytes or in symbols with the window unknown, gives what one
// call gives.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "input/deflate_decoder.h"

namespace {

// A bomb stops here.
enum : size_t { output_cap = 1 << 18 };

struct zlib_decoded {
  std::string bytes;
  bool accepted = false;
  size_t used = 0;  // input bytes, when accepted
};

zlib_decoded zlib_decode(const uint8_t* data, size_t size) {
  zlib_decoded out;
  z_stream z{};
  FUZZ_CHECK(inflateInit2(&z, -15) == Z_OK);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::vector<char> buffer(65536);
  while (out.bytes.size() < output_cap) {
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    out.bytes.append(buffer.data(), buffer.size() - z.avail_out);
    if (status == Z_STREAM_END) {
      out.accepted = true;
      out.used = z.total_in;
      break;
    }
    if (status != Z_OK) break;
  }
  inflateEnd(&z);
  return out;
}

struct ours {
  deflate_stop stop = deflate_stop::refused;
  uint64_t bit = 0;
  std::string bytes;   // all written
  size_t vouched = 0;  // of which valid (in one call: in pieces, an earlier
                       // piece may hold the start of the block refused)
  std::vector<uint16_t> symbols;
};

// Piece sizes from a small generator seeded by `seed`: 1 to a few thousand.
struct pieces {
  uint32_t state;
  size_t next() {
    state = state * 1103515245u + 12345u;
    const uint32_t r = state >> 16;
    return r % 4 == 0 ? 1 + r % 7 : 1 + r % 5000;
  }
};

ours decode_bytes(deflate_decoder* d, const uint8_t* data, size_t size, uint32_t seed, bool whole) {
  ours out;
  deflate_start(d, data, size, 0, nullptr, 0, false);
  std::vector<uint8_t> buffer(output_cap);
  pieces p{seed};
  for (;;) {
    const size_t room = output_cap - out.bytes.size();
    size_t capacity = whole ? room : p.next();
    if (capacity > room) capacity = room;
    if (capacity == 0) break;
    const deflate_progress r = deflate_decode_bytes(d, buffer.data(), capacity, UINT64_MAX);
    FUZZ_CHECK(r.written <= capacity);
    FUZZ_CHECK(!r.wrote_markers);
    const size_t before = out.bytes.size();
    out.bytes.append(reinterpret_cast<char*>(buffer.data()), r.written);
    out.stop = r.stop;
    out.bit = r.bit;
    if (r.stop == deflate_stop::output_full) continue;
    out.vouched = r.stop == deflate_stop::last_block ? out.bytes.size() : before + r.written;
    break;
  }
  return out;
}

ours decode_symbols(deflate_decoder* d, const uint8_t* data, size_t size, uint32_t seed) {
  ours out;
  deflate_start(d, data, size, 0, nullptr, 0, true);
  std::vector<uint16_t> buffer(8192);
  pieces p{seed};
  while (out.symbols.size() < output_cap) {
    const size_t capacity = p.next() % buffer.size() + 1;
    const deflate_progress r = deflate_decode_symbols(d, buffer.data(), capacity, UINT64_MAX);
    FUZZ_CHECK(r.written <= capacity);
    out.symbols.insert(out.symbols.end(), buffer.begin(), buffer.begin() + r.written);
    out.stop = r.stop;
    out.bit = r.bit;
    if (r.stop != deflate_stop::output_full) break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t input_size) {
  if (input_size < 1) return 0;
  const uint32_t seed = input[0];
  const uint8_t* data = input + 1;
  const size_t size = input_size - 1;
  deflate_decoder* d = deflate_decoder_create();
  FUZZ_CHECK(d != nullptr);

  const ours whole = decode_bytes(d, data, size, seed, true);
  const zlib_decoded zlib = zlib_decode(data, size);
  const bool capped = whole.bytes.size() >= output_cap || zlib.bytes.size() >= output_cap;
  if (!capped) {
    FUZZ_CHECK(whole.stop == deflate_stop::last_block || whole.stop == deflate_stop::refused ||
               whole.stop == deflate_stop::input_short);
    if (whole.stop == deflate_stop::last_block) {
      FUZZ_CHECK(zlib.accepted);
      FUZZ_CHECK(zlib.bytes == whole.bytes);
      FUZZ_CHECK((whole.bit + 7) / 8 == zlib.used);
    } else {
      FUZZ_CHECK(zlib.bytes.compare(0, whole.vouched, whole.bytes, 0, whole.vouched) == 0);
    }

    // In pieces, the same.
    const ours cut = decode_bytes(d, data, size, seed, false);
    FUZZ_CHECK(cut.stop == whole.stop);
    FUZZ_CHECK(cut.bit == whole.bit);
    FUZZ_CHECK(cut.bytes.compare(0, whole.vouched, whole.bytes, 0, whole.vouched) == 0);

    // With the window unknown: where no marker comes, the bytes.
    if (whole.stop == deflate_stop::last_block) {
      const ours symbols = decode_symbols(d, data, size, seed + 1);
      FUZZ_CHECK(symbols.stop == deflate_stop::last_block);
      FUZZ_CHECK(symbols.bit == whole.bit);
      FUZZ_CHECK(symbols.symbols.size() == whole.bytes.size());
      for (size_t i = 0; i < symbols.symbols.size(); ++i)
        FUZZ_CHECK(symbols.symbols[i] == static_cast<uint8_t>(whole.bytes[i]));
    }
  }
  deflate_decoder_destroy(d);
  return 0;
}
