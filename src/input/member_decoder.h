// Decodes the deflate data of one gzip member on several threads, and
// hands out exactly the bytes sequential decoding gives, in order.
//
// The compressed data are cut into chunks. Each worker finds a block that
// begins in its chunk (deflate_find_block) and decodes from there without
// knowing the window before it (deflate_decoder.h), on past its chunk's
// end to the first block boundary at or after it. The caller's thread
// joins the chunks in order: where one chunk's end meets the block the
// next chunk's worker began at, the next chunk's markers are replaced
// from the 32 KiB decoded before it; where they do not meet, it decodes
// the stretch between itself, with the window known. It never hands out a
// byte it has not decoded from a known window.
//
// What it cannot decode that way (a block its decoder refuses with the
// window known, input that ends or fails inside the data) it does not
// judge: it stops at the latest block boundary it is sure of and hands
// the rest back (member_decoder_rest), for the sequential decoder to go
// on from there with the window it gives. So every fault is met, and
// reported, by the sequential decoder, as without it.
//
// Its memory is fixed by member_decoder_setup: for each of workers + 3
// jobs, one chunk and a half of input, output_cap bytes of output and a
// decoder (about 130 KiB); the compressed data read (workers + 5 chunks
// and two reads, which is also how far it reads ahead), and for the thread
// that joins them 4 chunks of input (at least 512 KiB, at most the
// compressed data held) and output_cap / 2 of output (32 KiB at least).
// The workers start with the decoder and stop with it. It reads its
// source only with fread, in multiples of member_read_block bytes, so
// that reads that follow it stay where they would have been.
#ifndef VEXT_INPUT_MEMBER_DECODER_H_
#define VEXT_INPUT_MEMBER_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum : size_t { member_read_block = 16384 };

struct member_decoder_setup {
  unsigned workers;    // decoding threads, at least 1
  size_t chunk_size;   // compressed bytes per chunk
  size_t output_cap;   // decoded bytes a worker holds ahead (markers count two)
};

// The setup for `cpus` usable CPUs.
member_decoder_setup member_decoder_default_setup(unsigned cpus);

struct member_decoder;

// Null when memory or a thread fails.
member_decoder* member_decoder_create(const member_decoder_setup& setup);
void member_decoder_destroy(member_decoder* m);

// Begins a member's deflate data. They begin at source offset `offset`
// with prefix[0..prefix_size) (copied), then the last `unread` bytes of
// the previous member_rest's input (what of it the caller has not read),
// whose end lies at a multiple of member_read_block or at the end of the
// source, and go on in `source`. The first `skip` decoded bytes are not
// handed out: the caller has them. Returns false when the two do not fit
// together in its buffer.
bool member_decoder_begin(member_decoder* m, FILE* source, const unsigned char* prefix,
                          size_t prefix_size, uint64_t offset, uint64_t skip, size_t unread);

enum class member_piece_kind {
  data,       // decoded bytes
  end,        // the deflate data have ended: see member_decoder_rest
  hand_back,  // decode the rest sequentially: see member_decoder_rest
};

struct member_piece {
  member_piece_kind kind;
  // Valid until the next call; the caller may change them in place.
  unsigned char* data;
  size_t size;
};

// The next decoded bytes, or how the member's deflate data end here.
member_piece member_decoder_next(member_decoder* m);

// After `end` or `hand_back`: where the sequential reader goes on.
struct member_rest {
  // The unread input, from the byte that holds the point to go on from,
  // and its offset in the source. Valid until the next begin.
  const unsigned char* input;
  size_t input_size;
  uint64_t input_offset;
  unsigned used_bits;  // low bits of input[0] before that point (hand_back)
  // The member's decoded data before that point: its CRC-32, its length
  // (all of it, not modulo 2^32), and its last up to 32 KiB.
  uint32_t crc;
  uint64_t length;
  const unsigned char* window;
  size_t window_size;
};
member_rest member_decoder_rest(const member_decoder* m);

#endif  // VEXT_INPUT_MEMBER_DECODER_H_
