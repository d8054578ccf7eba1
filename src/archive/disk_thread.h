// Extraction on two threads: the walk reads and decodes on the calling
// thread, and a second thread does each entry's work as process_entry does
// it on one thread (the output tree, the files and their data, every line
// the entry writes), so that writing to disk runs beside inflating.
//
// The walk hands over each entry it has decoded, then the entry's data
// records as it reads them, through a fixed ring of slots; the second
// thread runs process_entry on them in the order handed over, reading the
// records through a record_source (record_reader.h). What either thread
// writes comes out in the one-thread order: the walk's own lines wait,
// through state->gate, until the second thread has done all it was given,
// and are dropped once it has met a fatal error (its message then ends the
// run, where the one-thread program would have stopped). A read of entry
// data that fails is handed over as well, with gz_reader_finish's verdict,
// and reported by the second thread when its entry gets there.
//
// Ownership. While the second thread runs, it alone touches the output
// tree, the output files, the meter and both output streams (but for the
// walk's own lines, written only while it waits); the walk alone touches
// the input, the reader and the run's counters. Memory is fixed: the ring,
// one sparse map and the second thread's entry buffers, allocated once.
#ifndef VEXT_ARCHIVE_DISK_THREAD_H_
#define VEXT_ARCHIVE_DISK_THREAD_H_

#include "archive/header.h"
#include "run_state.h"

struct disk_thread;

// True when this run extracts on two threads: extracting gzip input, with
// two or more CPUs available or the two-thread path forced.
bool wants_disk_thread(const run_state& state);

// Opens the output tree for the second thread, starts it and sets
// state->gate. Null, having changed nothing, when its memory or thread
// cannot be had: the caller then extracts on one thread.
disk_thread* start_disk_thread(run_state* state);

// Hands over `e`, which the walk has decoded and counted, then reads and
// hands over its data records. False when the walk is to stop without a
// line of its own: the second thread has met a fatal error, or the data
// could not be read (the second thread reports that where it gets there).
bool hand_over_entry(run_state* state, disk_thread* disk, const entry& e);

// Lets the second thread finish what it was handed, waits for it, takes
// its meter width back into state, clears state->gate, closes the output
// tree and frees `disk`. False when the second thread met a fatal error.
bool stop_disk_thread(run_state* state, disk_thread* disk);

#endif  // VEXT_ARCHIVE_DISK_THREAD_H_
