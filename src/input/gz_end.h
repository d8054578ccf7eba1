// How a gzip reader's data end, as gz_reader_finish gives it. A header of
// its own so that the reader's layers below its interface can name it
// without including the interface they serve.
#ifndef VEXT_INPUT_GZ_END_H_
#define VEXT_INPUT_GZ_END_H_

enum class gz_end {
  complete,      // whole, every trailer that was looked at matching
  crc_error,     // a member's CRC-32 differs from its trailer's
  length_error,  // only its length (ISIZE, modulo 2^32) differs
  failed,        // cut short, undecodable, a missing or cut trailer
  read_error,    // the source could not be read where the data went on
};

#endif  // VEXT_INPUT_GZ_END_H_
