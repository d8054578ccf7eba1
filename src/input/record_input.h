// The input side of a run: where the archive's records come from, behind
// one interface, and the counters that reading them advances.
//
// The records come from plain tar on standard input, from the gzip reader,
// or, on the disk thread of a two-thread extraction, from the records the
// walk hands over (disk_thread.cc). Only the thread that reads through an
// input touches it.
#ifndef VEXT_INPUT_RECORD_INPUT_H_
#define VEXT_INPUT_RECORD_INPUT_H_

#include <cstdint>
#include <cstdio>

#include "input/input_end.h"

struct gz_reader;

struct record_input {
  // Points *records at up to `most` (at least 1) whole records in a row:
  // in place where the source can hand several out, else one read into
  // `record`. Returns how many, valid until the next call; 0 at the end of
  // the records, on a short last record and on any read or decoding
  // failure.
  unsigned (*take)(void* context, unsigned char* record, unsigned most,
                   unsigned char** records);
  // How the records ended, once take has returned 0: for plain input
  // read_error when reading it failed, else failed (cut short).
  input_end (*stopped)(void* context);
  // How the input ends where the walk ends: complete when it is whole
  // there, for gzip input up to the trailer of the member holding the last
  // record read (gz_reader_finish, which reads nothing after that trailer).
  input_end (*finished)(void* context);
  void* context;
  // The stream whose bytes the records are, as stored, when they are read
  // straight from it (plain tar): direct_copy.h copies from it. Else null.
  FILE* plain_stream;
  // The gzip reader's: inflating then is worth a second thread beside it.
  bool inflated;
};

// Records read with fread from `in`, which holds plain tar.
record_input plain_record_input(FILE* in);

// Records decoded by `reader`, which the caller closes.
record_input gzip_record_input(gz_reader* reader);

// What reading advances. The output side prints these from a read-only
// view (the meter, the summary); a disk thread keeps its own copy, with
// records_read handed over with each entry and total_records copied once.
struct run_counters {
  // Every record read_record and read_records have delivered: headers,
  // data, skipped data and the ending zero record alike. 64-bit, so that
  // they do not wrap before 2^63 bytes of archive.
  uint64_t records_read = 0;
  // Entry headers that passed their checksum; the records that only
  // describe the next entry (long names, pax headers) are not counted.
  uint64_t entries_seen = 0;
  uint64_t total_records = 1;  // meter's estimate of the archive's records
};

struct run_input {
  record_input records;
  run_counters counters;
};

#endif  // VEXT_INPUT_RECORD_INPUT_H_
