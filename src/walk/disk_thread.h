// Extraction on two threads: the walk reads and decodes on the calling
// thread, and a second thread does each entry's work as process_entry does
// it on one thread (the output tree, the files and their data, every line
// the entry writes), so that writing to disk runs beside inflating.
//
// The walk hands over each entry it has decoded, with its records_read
// count, then the entry's data records as it reads them, through a fixed
// ring of slots; the second thread runs process_entry on them in the
// order handed over, through an input of its own whose records are the
// slots' (record_input.h) and an output side of its own (run_output.h).
// A read of entry data that fails is handed over as well, with
// gz_reader_finish's verdict, and reported by the second thread when its
// entry gets there.
//
// The output gate. What either thread writes comes out in the one-thread
// order: while the second thread runs, the walk's own lines wait at the
// gate of the walk's output side, which returns once the second thread
// has done all that was handed to it, and false when it met a fatal error
// there. That error then ends the run, as it would have with one thread,
// before the walk's line: the line is dropped.
//
// Ownership. While the second thread runs, it alone touches the output
// tree, the output files, the meter and both output streams (but for the
// walk's own lines, written only while it waits at the gate); the walk
// alone touches the input and its counters. What the two share is the
// ring (disk_thread.cc says who touches what there) and the options,
// which no longer change. Memory is fixed: the ring, one sparse map and
// the second thread's extraction state, allocated once.
#ifndef VEXT_WALK_DISK_THREAD_H_
#define VEXT_WALK_DISK_THREAD_H_

#include "format/header.h"
#include "input/record_input.h"
#include "run_options.h"
#include "run_output.h"

struct disk_thread;

// True when this run extracts on two threads: extracting gzip input, with
// two or more CPUs available or the two-thread path forced.
bool wants_disk_thread(const run_options& options, const run_input& input);

// Opens the output tree for the second thread, starts it and sets the
// gate of the walk's `output`. The second thread's output side is made
// from `output`; of the walk's input it takes total_records only.
// `options` must outlive it. Null, having changed nothing, when its memory
// or thread cannot be had: the caller then extracts on one thread.
disk_thread* start_disk_thread(const run_options& options, const run_input& input,
                               run_output* output);

// Hands over `e`, which the walk has decoded and counted, then reads its
// data records from `input` and hands them over. False when the walk is to stop without a
// line of its own: the second thread has met a fatal error, or the data
// could not be read (the second thread reports that where it gets there).
bool hand_over_entry(run_input* input, disk_thread* disk, const entry& e);

// Lets the second thread finish what it was handed, waits for it, takes
// its meter width back into `output`, clears the gate there, closes the
// output tree and frees `disk`. False when the second thread met a fatal
// error.
bool stop_disk_thread(run_output* output, disk_thread* disk);

#endif  // VEXT_WALK_DISK_THREAD_H_
