// Raw deflate decoding behind one interface, by zlib's inflate or by
// ISA-L's isal_inflate. The gzip framing around the deflate data (headers,
// trailers, members) is the reader's; a decoder sees only deflate data.
//
// On good data both give the same bytes. On damaged data both reject the
// same streams and what both deliver before the error agrees, but how far
// each gets before it stops differs, and for ISA-L it depends on the room
// it is given for output: give it 64 KiB or more.
#ifndef VEXT_INPUT_INFLATER_H_
#define VEXT_INPUT_INFLATER_H_

#include "input/inflater_state.h"

// ISA-L where this build has it, zlib otherwise.
inflater_kind preferred_inflater();
bool inflater_available(inflater_kind kind);

// Prepares `d` to decode with `kind`, which must be available. Returns
// false, having released what it allocated, when memory fails.
bool inflater_start(inflater* d, inflater_kind kind);

// Decodes from the input into the output as far as both allow. Returns as
// zlib's inflate does: Z_OK after progress, Z_BUF_ERROR where none was
// possible, Z_STREAM_END at the end of the deflate data (with the input
// past it unread, given back if need be into the room in front of
// next_in), Z_DATA_ERROR for bad data, Z_MEM_ERROR.
int inflater_run(inflater* d);

// Makes `d` ready for the deflate data of another member.
void inflater_restart(inflater* d);

// Makes `d` ready to go on with deflate data at a block header, as if it
// had decoded the `window_size` (at most 32 KiB) bytes at `window` just
// before it: the data to come begin with the `bits` (0..7) low bits of
// `value`, then the input. Returns false when the decoder refuses the
// window.
bool inflater_resume(inflater* d, const unsigned char* window, unsigned window_size,
                     unsigned bits, unsigned value);

// Releases what inflater_start allocated.
void inflater_end(inflater* d);

#endif  // VEXT_INPUT_INFLATER_H_
