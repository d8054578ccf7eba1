// Decompress-only mode: copies the stream that `reader` decodes (null when
// the input is no gzip) to output.out,
// then flushes it. Whole 512-byte pieces that the reader can hand out in
// place go out together, up to 128 of them (64 KiB) in one fwrite; anything
// else is read 512 bytes at a time. Returns the run's status, 0 or 1, after
// "not a gzip file", "crc error" or "length error" (a member's trailer does
// not match its data), "read error" (any other failure of the data or of
// reading them), "write error" or "flush error".
#ifndef VEXT_MAIN_DECOMPRESS_H_
#define VEXT_MAIN_DECOMPRESS_H_

#include "input/gz_reader.h"
#include "run_output.h"

int decompress_to_output(gz_reader* reader, const run_output& output);

#endif  // VEXT_MAIN_DECOMPRESS_H_
