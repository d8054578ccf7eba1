// The gzip member reader: turns a FILE that begins with the gzip magic byte
// into its decompressed bytes. It parses the member headers itself, hands
// only raw deflate data to its decoder (inflater.h: ISA-L's where the build
// has it, else zlib's), checks each member's CRC-32 and length against its
// trailer and goes on with a member that follows. When the second byte is
// not 0x8b it passes the input through unchanged.
//
// It decodes up to 64 KiB ahead of its callers. With zlib every call
// returns what decoding straight into the caller's buffer would have
// returned, at the end of the data and on errors too, and by the end of
// each call it has read no more of its source than that would have: ahead
// of a request it decodes only the input in hand. With ISA-L the results
// are the same on good data; on damaged data it may stop elsewhere (see
// inflater.h), still failing.
//
// The reader reads its source only with fread, never seeks and never closes
// it; the caller keeps ownership of the FILE.
#ifndef VEXT_INPUT_GZ_READER_H_
#define VEXT_INPUT_GZ_READER_H_

#include <cstdio>

#include "input/gz_end.h"  // how the data end, as gz_reader_finish gives it
#include "input/gz_parallel_setup.h"
#include "input/inflater.h"

struct gz_reader;

// Opens a reader over `source`; `fopen_mode`, letters as fopen takes,
// must hold an 'r' (the others are ignored). Where
// gz_parallel_default_setup() allows, a long member is decoded on several
// threads (see gz_reader_open_parallel). Examines the first member
// header before returning; a problem there shows on the first read.
// Returns null when the mode is null or holds no 'r', or when memory or
// the decoder's setup fails, having released whatever it allocated.
gz_reader* gz_reader_open(FILE* source, const char* fopen_mode);

// As gz_reader_open, where the caller's other threads keep `cpus_taken`
// CPUs busy: the parallel decoder counts only the others.
gz_reader* gz_reader_open_sharing(FILE* source, const char* fopen_mode, unsigned cpus_taken);

// As gz_reader_open, decoding with `decoder` (which must be available, else
// it returns null) whatever the build prefers.
gz_reader* gz_reader_open_with(FILE* source, const char* fopen_mode,
                               inflater_kind decoder);

// As gz_reader_open_with, decoding long members on several threads as
// `setup` says, whatever the machine and the build: for tests, which thus
// reach the parallel decoder on any machine. gz_reader_open takes
// gz_parallel_default_setup(). The bytes, the results and the faults are
// those of sequential decoding; only the input read ahead differs (up to
// the member decoder's buffers past what sequential decoding would have
// read).
gz_reader* gz_reader_open_parallel(FILE* source, const char* fopen_mode,
                                   inflater_kind decoder, const gz_parallel_setup& setup);

// Opens a reader that inflates straight into each caller's buffer instead
// of decoding ahead: slower, and call for call the same results as decoding
// ahead with zlib. It always decodes with zlib, and is kept as the measure
// the decoding-ahead reader is tested against.
gz_reader* gz_reader_open_unbuffered(FILE* source, const char* fopen_mode);

// Places up to `count` decoded bytes at `buffer`. Returns the number placed
// (1..count), 0 once the data have ended, -1 on an error; 0 and -1 repeat on
// every later call. A read error of the source is an error wherever it is
// met, also in transparent mode and between members: a call that meets it
// returns what it has placed, and the next one -1. So is a trailer that is
// missing, cut short or does not match the member's data: every byte of
// the member is delivered first, and nothing after the trailer is read.
// A request of 0 bytes places nothing and returns 0, or -1 once the reader
// has met an error: a call has returned -1, or has reached a read error or
// a failed trailer.
int gz_reader_read(gz_reader* reader, void* buffer, unsigned count);

// Hands out in place the next pieces of `size` bytes that as many calls of
// gz_reader_read(reader, buffer, size) in a row would each return whole,
// at most `most` of them: returns how many and points *pieces at the first.
// They stay valid, and may be changed, until the next call on the reader.
// Returns 0, leaving *pieces alone, where a call might not return a whole
// piece; gz_reader_read then gives the result. Requires size > 0.
unsigned gz_reader_take(gz_reader* reader, unsigned size, unsigned most,
                        unsigned char** pieces);

// The verdict on the data delivered so far. Once a call has returned 0, -1
// or fewer bytes than it asked for, that is how the data end. Otherwise it
// decodes (and drops) the rest of the member that holds the last byte
// delivered and checks that member's trailer, reading nothing after it; a
// member of which nothing was delivered is not looked at. Passed-through
// input is complete unless a read error was met. After it every read returns 0 or -1 (for
// complete and not), and it returns the same again.
// It is read_error wherever a failed read of the source ended the data,
// but one met only past what it looks at (in the header of a member
// nothing of which was delivered) leaves the verdict complete.
gz_end gz_reader_finish(gz_reader* reader);

// Releases a reader and its buffers; the source stays open.
void gz_reader_close(gz_reader* reader);

#endif  // VEXT_INPUT_GZ_READER_H_
