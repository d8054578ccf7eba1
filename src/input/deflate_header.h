// The code lengths of a dynamic Huffman block's header (RFC 1951 3.2.7),
// read and checked as the deflate decoder and the block finder both need.
#ifndef VEXT_INPUT_DEFLATE_HEADER_H_
#define VEXT_INPUT_DEFLATE_HEADER_H_

#include <cstdint>

#include "input/deflate_bits.h"
#include "input/deflate_tables.h"

enum class header_verdict { taken, refused, past_end };

struct dynamic_lengths {
  unsigned litlen_count;    // HLIT + 257
  unsigned distance_count;  // HDIST + 1
  code_shape litlen_shape;
  code_shape distance_shape;
  uint8_t lengths[litlen_symbols + distance_symbols];  // litlen, then distance
};

// Reads from just after BTYPE. Refuses HLIT > 286, HDIST > 30, a code
// length code that is not complete, a repeat with no length before it or
// past the end of the lengths, literal/length lengths without an
// end-of-block code or that make a code neither complete nor a single
// code of length 1, and distance lengths that make a bad code. past_end
// when the header runs past the data (a refusal there may be the zeros
// read past the end, so the end wins).
header_verdict read_dynamic_lengths(deflate_bits& b, dynamic_lengths* out);

#endif  // VEXT_INPUT_DEFLATE_HEADER_H_
