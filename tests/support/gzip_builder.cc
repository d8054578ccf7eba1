/*
 * Builds gzip data for tests, well-formed or deliberately damaged, and works out how much output a
 * truncated deflate stream yields. A member is a header, a raw deflate body and a trailer, joined
 * by gzip_member from the options it gets. On the decoding side, a single pass of decode_prefix
 * supplies the counts from which the two delivered functions pick their answers.
 */
#include "support/gzip_builder.h"

#include <zlib.h>

#include <cstdint>

namespace {

void put_le32(std::string* out, uint32_t value) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

std::string deflate_with(const std::string& data, int level, int flush) {
  z_stream stream{};
  // Negative window bits make zlib write bare deflate data with no wrapper, since the gzip header
  // and trailer are added separately.
  deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, flush);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

std::string raw_deflate(const std::string& data, int level) {
  return deflate_with(data, level, Z_FINISH);
}

std::string raw_deflate_flushed(const std::string& data, int level) {
  // A sync flush brings out all the data up to a byte boundary but writes no final block, so a
  // decoder gets every byte and still waits for more.
  return deflate_with(data, level, Z_SYNC_FLUSH);
}

gzip_member_options all_header_fields() {
  gzip_member_options options;
  options.extra = std::string("\0\x1f\x8b\x08\0", 5) + std::string(300, 'e');
  options.name = "dir/archive.tar";
  options.comment = "made for a test";
  options.header_crc = true;
  return options;
}

std::string gzip_header(const gzip_member_options& options) {
  int flags = options.flags;
  // Negative flags are derived from the fields that are filled in. A value of zero or more is used
  // as given and alone decides which fields are written below, even empty ones.
  if (flags < 0) {
    flags = 0;
    if (!options.extra.empty()) flags |= 0x04;
    if (!options.name.empty()) flags |= 0x08;
    if (!options.comment.empty()) flags |= 0x10;
    if (options.header_crc) flags |= 0x02;
  }
  std::string out = {'\x1f', '\x8b', static_cast<char>(options.method),
                     static_cast<char>(flags)};
  out += std::string("\x01\x02\x03\x04\x00\x03", 6);  // MTIME, XFL, OS
  if (flags & 0x04) {
    // The length is two bytes, low one first: the 305 bytes from all_header_fields (0x131) give
    // 0x31, 0x01.
    out.push_back(static_cast<char>(options.extra.size() & 0xff));
    out.push_back(static_cast<char>(options.extra.size() >> 8));
    out += options.extra;
  }
  if (flags & 0x08) out += options.name + std::string(1, '\0');
  if (flags & 0x10) out += options.comment + std::string(1, '\0');
  if (flags & 0x02) out += "\xAB\xCD";
  return out;
}

std::string gzip_member(const std::string& data,
                        const gzip_member_options& options) {
  std::string out = gzip_header(options) + raw_deflate(data, options.level);
  std::string trailer;
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uInt>(data.size())));
  put_le32(&trailer, options.wrong_crc ? crc ^ 0xdeadbeef : crc);
  uint32_t size = static_cast<uint32_t>(data.size());
  put_le32(&trailer, options.wrong_isize ? size + 12345 : size);
  // The full trailer is 8 bytes, CRC first and then size; with trailer_bytes at 4 only the CRC
  // remains.
  return out + trailer.substr(0, static_cast<size_t>(options.trailer_bytes));
}

std::string varied_text(size_t size, unsigned seed) {
  static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta\n",
                                      "epsilon ", "zeta "};
  std::string out;
  uint32_t state = seed;
  while (out.size() < size) {
    // Unsigned arithmetic wraps, so a given seed and size produce the same text on each run.
    state = state * 1103515245u + 12345u;
    if ((state >> 16) % 5 == 0)
      out += words[(state >> 8) % 6];
    else
      out.push_back(static_cast<char>('a' + (state >> 20) % 26));
  }
  // The last word may overshoot the requested size and is cut here.
  out.resize(size);
  return out;
}

prefix_decoding decode_prefix(const std::string& prefix, size_t piece) {
  z_stream stream{};
  inflateInit2(&stream, -MAX_WBITS);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(prefix.data()));
  stream.avail_in = static_cast<uInt>(prefix.size());
  std::string window(piece, '\0');
  prefix_decoding result;
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(&window[0]);
    stream.avail_out = static_cast<uInt>(piece);
    int status = inflate(&stream, Z_NO_FLUSH);
    size_t made = piece - stream.avail_out;
    result.produced += made;
    // Stops at the end of the stream, on an error, or when the window is not filled, which means
    // the decoder has nothing more to give.
    if (status != Z_OK || made < piece) break;
    // Input can run out while the decoder still holds output that did not fit the window, so the
    // count at that moment is kept apart from the final total.
    if (stream.avail_in == 0 && !result.input_taken) {
      result.input_taken = true;
      result.produced_when_taken = result.produced;
    }
  }
  inflateEnd(&stream);
  return result;
}

size_t delivered_before_end(const std::string& prefix, size_t piece) {
  const prefix_decoding decoded = decode_prefix(prefix, piece);
  // With a piece of 100 and 250 bytes produced, the result is 250 if the input ran out at a full
  // window, and otherwise 200, the whole windows only.
  return decoded.input_taken ? decoded.produced : decoded.produced / piece * piece;
}

size_t delivered_before_read_error(const std::string& prefix, size_t piece) {
  const prefix_decoding decoded = decode_prefix(prefix, piece);
  // If the input ran out after two full windows of 100 and 50 more bytes followed, this gives 200
  // where delivered_before_end gives 250.
  return decoded.input_taken ? decoded.produced_when_taken : decoded.produced;
}
