// Builds gzip members for tests: raw deflate through zlib, any header flags
// and fields, and trailers that are right, wrong, cut short or missing.
#ifndef VEXT_TESTS_SUPPORT_GZIP_BUILDER_H_
#define VEXT_TESTS_SUPPORT_GZIP_BUILDER_H_

#include <cstddef>
#include <string>

struct gzip_member_options {
  int method = 8;
  int flags = -1;          // -1: derived from the optional fields below
  std::string extra;       // written when flags has 0x04
  std::string name;        // NUL added; written when flags has 0x08
  std::string comment;     // NUL added; written when flags has 0x10
  bool header_crc = false; // adds 0x02 and two bytes of CRC16
  int level = 6;
  int trailer_bytes = 8;   // 0..8 bytes of CRC32 and ISIZE kept
  bool wrong_crc = false;
  bool wrong_isize = false;
};

// Raw deflate (no zlib header) of `data`.
std::string raw_deflate(const std::string& data, int level = 6);

// Raw deflate of `data` with a sync flush at the end and no final block,
// so that bytes appended after it begin a block of their own.
std::string raw_deflate_flushed(const std::string& data, int level = 6);

// One whole gzip member holding `data`.
std::string gzip_member(const std::string& data,
                        const gzip_member_options& options = {});

// Every optional header field: an extra field longer than 255 bytes with
// zero bytes and a magic inside (so that only a reader that honours both
// length bytes lands on the name), a file name, a comment, a header CRC.
gzip_member_options all_header_fields();

// Only the header part of a member, up to where deflate data begin.
std::string gzip_header(const gzip_member_options& options = {});

// `size` bytes of text-like data (words and letters), the same for a seed:
// it compresses, but with matches and literals of every length.
std::string varied_text(size_t size, unsigned seed = 1);

// What zlib's raw inflate makes of a cut-short deflate stream when it is
// given the whole `prefix` at once and asked for `piece` bytes at a time.
struct prefix_decoding {
  size_t produced = 0;            // all the bytes it can decode from the prefix
  bool input_taken = false;       // a piece filled when no input byte was left
  size_t produced_when_taken = 0; // total produced at the first such piece
};
prefix_decoding decode_prefix(const std::string& prefix, size_t piece);

// How much of a member whose deflate data stop after `prefix` a reader
// asked for `piece` bytes at a time delivers. When the input ends there,
// the call in which inflate runs dry drops what it had placed, unless the
// input had all been taken when a piece filled: the end was then already
// met, and the last short piece is still delivered.
size_t delivered_before_end(const std::string& prefix, size_t piece);
// When a read error follows the prefix instead, everything decoded is
// delivered except what inflate still held back once the input was taken.
size_t delivered_before_read_error(const std::string& prefix, size_t piece);

#endif  // VEXT_TESTS_SUPPORT_GZIP_BUILDER_H_
