// The two deflate decoders against each other, over raw deflate streams.
//
// Input: byte 0 chooses the size of the input blocks the stream is handed
// over in, the rest is the stream. Each block is copied over the one
// before, as the gzip reader's input buffer is, so input a decoder read
// ahead of the end must come back from the decoder itself. Output goes to
// 64 KiB windows, as decoding ahead gives it. Both decoders must accept the
// same streams and reject the same, but for one known difference: ISA-L
// decodes a dynamic block whose Huffman codes (the code length code, the
// literal/length or the distance code) zlib rejects as incomplete or
// over-subscribed, as long as no code it lacks turns up (the gzip
// trailer's check then fails such damage). What both accept
// decodes to the same bytes and leaves the same input unread after it;
// where they reject (or the input ends first), what they delivered agrees
// up to the shorter.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "input/inflater.h"

namespace {

enum : size_t {
  window_size = 65536,
  // A bomb stops here.
  output_cap = 1 << 20,
};

struct decoded {
  std::string bytes;
  bool accepted = false;
  std::string zlib_fault;  // zlib's message where it rejected
  std::string unread;  // after the end of an accepted stream
};

decoded decode(inflater_kind kind, const uint8_t* stream, size_t size, size_t block_size) {
  decoded out;
  inflater d;
  FUZZ_CHECK(inflater_start(&d, kind));
  unsigned char* block = new unsigned char[inflater_give_back_room + block_size];
  unsigned char* window = new unsigned char[window_size];
  unsigned char* const fill = block + inflater_give_back_room;
  d.next_in = fill;
  d.avail_in = 0;
  d.next_out = window;
  d.avail_out = window_size;
  size_t taken = 0;
  while (out.bytes.size() < output_cap) {
    if (d.avail_in == 0 && taken < size) {
      const size_t count = size - taken < block_size ? size - taken : block_size;
      memcpy(fill, stream + taken, count);
      taken += count;
      d.next_in = fill;
      d.avail_in = static_cast<unsigned>(count);
    }
    unsigned char* const start = d.next_out;
    const int result = inflater_run(&d);
    out.bytes.append(reinterpret_cast<char*>(start), static_cast<size_t>(d.next_out - start));
    if (d.avail_out == 0) {
      d.next_out = window;
      d.avail_out = window_size;
    }
    if (result == Z_STREAM_END) {
      out.accepted = true;
      out.unread.assign(reinterpret_cast<char*>(d.next_in), d.avail_in);
      out.unread.append(reinterpret_cast<const char*>(stream) + taken, size - taken);
      break;
    }
    if (result == Z_BUF_ERROR && d.avail_in == 0 && taken == size) break;  // cut short
    if (result != Z_OK && result != Z_BUF_ERROR) break;  // rejected
  }
  if (kind == inflater_kind::zlib && d.zlib.msg != nullptr) out.zlib_fault = d.zlib.msg;
  delete[] window;
  delete[] block;
  inflater_end(&d);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || !inflater_available(inflater_kind::isal)) return 0;
  const size_t block_sizes[8] = {16384, 1, 2, 3, 7, 64, 509, 4096};
  const size_t block_size = block_sizes[data[0] % 8] + data[0] / 8;
  const decoded zlib = decode(inflater_kind::zlib, data + 1, size - 1, block_size);
  const decoded isal = decode(inflater_kind::isal, data + 1, size - 1, block_size);
  const bool capped = zlib.bytes.size() >= output_cap || isal.bytes.size() >= output_cap;
  const size_t common = zlib.bytes.size() < isal.bytes.size() ? zlib.bytes.size()
                                                              : isal.bytes.size();
  FUZZ_CHECK(zlib.bytes.compare(0, common, isal.bytes, 0, common) == 0);
  if (capped) return 0;
  const std::string& fault = zlib.zlib_fault;
  const bool only_isal_accepts =
      isal.accepted && (fault == "invalid code lengths set" ||
                        fault == "invalid literal/lengths set" || fault == "invalid distances set");
  FUZZ_CHECK(zlib.accepted == isal.accepted || only_isal_accepts);
  if (zlib.accepted) {
    FUZZ_CHECK(zlib.bytes == isal.bytes);
    FUZZ_CHECK(zlib.unread == isal.unread);
  }
  return 0;
}
