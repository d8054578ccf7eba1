// The gzip reader's measured paths, each a layer over its framing
// (gz_framing.h) beside decoding ahead (gz_decode_ahead.h): the unbuffered
// reader, which inflates straight into each caller's buffer and is the
// measure decoding ahead keeps to, and passing through input that is no
// gzip stream.
//
// Neither owns anything beyond the framing, which stays the caller's and
// must not hold back the block's last byte. Failures of the data end them
// in the framing (end_data); a call that meets one returns what it has
// placed first, or -1. The calls after it are the reader's to answer from
// that end: these are called only while the data have not ended.
#ifndef VEXT_INPUT_GZ_UNBUFFERED_H_
#define VEXT_INPUT_GZ_UNBUFFERED_H_

#include "input/gz_end.h"
#include "input/gz_framing.h"

// gz_reader_read in these modes: the bytes placed (count when whole), or
// -1.
int read_unbuffered(gz_framing* f, unsigned char* buffer, unsigned count);
int read_passing_through(gz_framing* f, unsigned char* buffer, unsigned count);

// gz_reader_finish for the unbuffered reader whose calls have all returned
// whole: decodes and drops the rest of the member holding the last byte
// delivered, then checks its trailer; reads nothing after it.
gz_end finish_unbuffered(gz_framing* f);

#endif  // VEXT_INPUT_GZ_UNBUFFERED_H_
