// vext's own raw deflate decoder (RFC 1951), for decoding one gzip member
// on several cores: it can start at any bit of the data, with the 32 KiB
// window before that point unknown, and stop at a block boundary. It is
// not the sequential decoder (inflater.h); what it cannot vouch for it
// refuses, and the caller decodes that part again with the inflater.
//
// Symbols. Output comes as 16-bit symbols: 0..255 is a decoded byte;
// window_marker | j (j in 0..32767) stands for byte j of the 32 KiB that
// preceded the start (j = 32767 is the byte just before it), which the
// caller replaces once it knows them (deflate_resolve). Where the window is
// known, the decoder writes plain bytes instead.
//
// It accepts no more than both zlib and ISA-L accept alike: any block it is
// not sure both would decode to the same bytes (a code that is incomplete
// or over-subscribed, but for the one incomplete form both take: a single
// literal/length or distance code of length 1, or no distance code, as
// long as the missing code never turns up; a length or distance symbol
// past the table, a
// distance reaching before the known history, a stored block whose LEN and
// NLEN disagree, a reserved block type) is refused, and nothing of that
// block is reported as decoded.
//
// The state is plain data the caller owns: no allocation after
// deflate_decoder_create, no global state, safe on one thread at a time.
#ifndef VEXT_INPUT_DEFLATE_DECODER_H_
#define VEXT_INPUT_DEFLATE_DECODER_H_

#include <cstddef>
#include <cstdint>

enum : uint16_t { window_marker = 0x8000 };
enum : size_t { deflate_window_size = 32768 };

struct deflate_decoder;  // tables, bit cursor, pending match, history

// Null when memory fails. Release with deflate_decoder_destroy.
deflate_decoder* deflate_decoder_create();
void deflate_decoder_destroy(deflate_decoder* d);

// Points the decoder at a block header at bit `start_bit` of
// data[0..size) (bit 0 is the lowest bit of data[0]). `history` holds the
// `history_size` bytes decoded just before that point (at most
// deflate_window_size; 0 at a member's start, where any reference before
// the start is refused), or is null with history_size 0 when the window is
// unknown: then references before the start become markers. The data stay
// the caller's and must outlive the decoding.
void deflate_start(deflate_decoder* d, const uint8_t* data, size_t size,
                   uint64_t start_bit, const uint8_t* history,
                   size_t history_size, bool window_unknown);

enum class deflate_stop {
  boundary,     // stands at a block header at or after stop_bit
  output_full,  // the output is full; call again to go on (perhaps mid-block)
  last_block,   // the block marked final has ended: the deflate data end
  input_short,  // decoding needs data past `size`
  refused,      // see above; the decoder stays refused
};

struct deflate_progress {
  deflate_stop stop;
  uint64_t bit;        // where decoding stands now (a block header at
                       // `boundary`, the bit after the final block at
                       // `last_block`)
  size_t written;      // symbols or bytes written by this call
  bool wrote_markers;  // any window_marker symbol among them
};

// Decodes on from where the decoder stands into out[0..capacity) until it
// stands at a block header at or after bit `stop_bit` (pass UINT64_MAX
// for none), the output is full, the final block ends, the data run out or
// something is refused. On input_short and refused, what was written after
// the last block boundary passed is not valid: `bit` is that boundary and
// `written` counts what this call wrote before it (0 when the block began
// in an earlier call, whose output from that boundary on is not valid
// either). Both are final: the decoder then stays where it stopped.
deflate_progress deflate_decode_symbols(deflate_decoder* d, uint16_t* out,
                                        size_t capacity, uint64_t stop_bit);

// As deflate_decode_symbols, writing bytes; only where the window is known
// (history given, or decoded since the start to 32 KiB or to the member's
// start), else it refuses.
deflate_progress deflate_decode_bytes(deflate_decoder* d, uint8_t* out,
                                      size_t capacity, uint64_t stop_bit);

// True when the decoder no longer needs the window: 32 KiB of output
// without markers has passed, so it can switch to deflate_decode_bytes.
bool deflate_window_settled(const deflate_decoder* d);

// Tells the decoder the window it started without, so that its history
// turns into bytes and decoding can go on with deflate_decode_bytes.
void deflate_learn_window(deflate_decoder* d,
                          const uint8_t window[deflate_window_size]);

// The first bit in [from_bit, limit_bit) at which a non-final dynamic
// Huffman block header is valid (BTYPE 10, HLIT <= 286, HDIST <= 30, code
// lengths that make complete codes with an end-of-block code, but for the
// distance code's two incomplete forms both decoders take: no code at all,
// or one code of length 1) or a non-final stored block's is (zero padding,
// LEN == ~NLEN), or UINT64_MAX. The header must lie within data[0..size).
// A candidate may still be false: the caller decodes from it and, when it
// is refused, searches on from the bit after.
uint64_t deflate_find_block(const uint8_t* data, size_t size,
                            uint64_t from_bit, uint64_t limit_bit);

// Replaces the markers of symbols[0..count) with bytes of `window`,
// writing out[0..count). `out` may be the symbols' own memory, to resolve
// in place; otherwise the two do not overlap.
void deflate_resolve(const uint16_t* symbols, size_t count,
                     const uint8_t window[deflate_window_size], uint8_t* out);

#endif  // VEXT_INPUT_DEFLATE_DECODER_H_
