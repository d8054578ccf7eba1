// The state of one run: the parsed options, the streams, the active input
// and the run-wide counters. The front end owns the one instance and passes
// it to every piece that needs it; nothing else holds run state.
#ifndef VEXT_RUN_STATE_H_
#define VEXT_RUN_STATE_H_

#include <cstdint>
#include <cstdio>

struct gz_reader;
struct record_source;
struct walk_output_gate;

// Which threads extract: by default two (the walk decoding, a second one
// doing the disk and the entries' lines) when gzip input is extracted with
// two or more CPUs available, else one. Tests force either path.
enum class extraction_threads { by_cpus, one, two };

struct run_options {
  bool decompress_only = false;  // -c, or invoked as "gunzip"
  bool local_only = false;       // -l
  bool show_meter = false;       // -m; cleared when the input cannot be measured
  bool list_only = false;        // -t
  // -p: links, FIFOs, devices, times, owners and exact modes as stored.
  bool preserve = false;
  bool verbose = false;          // -v
  // 256-byte ASCII-to-native map, or null for none (-n, or an ASCII build).
  const unsigned char* translation_table = nullptr;
  extraction_threads threads = extraction_threads::by_cpus;
};

struct run_state {
  run_options options;
  const char* program_name = "vext";  // begins every diagnostic

  FILE* in = nullptr;   // the archive
  FILE* out = nullptr;  // listings, names, decoded stream, -V
  FILE* err = nullptr;  // diagnostics, meter, summary
  // Names written to a terminal are shown with their control characters
  // masked (terminal_text.h); set by the front end.
  bool out_is_terminal = false;
  bool err_is_terminal = false;

  gz_reader* reader = nullptr;  // null when the archive is plain tar; run.cc closes it
  // Set on the disk thread's state only: its records come from the walk
  // through this, not from the input (record_reader.h).
  const record_source* source = nullptr;
  // Set on the walk's state only while a disk thread runs: the walk's own
  // lines wait there for their turn (diagnostics.h).
  const walk_output_gate* gate = nullptr;

  // Every record read_record and read_records have delivered: headers,
  // data, skipped data and the ending zero record alike. 64-bit, so that
  // they do not wrap before 2^63 bytes of archive.
  uint64_t records_read = 0;
  // Entry headers that passed their checksum; the records that only
  // describe the next entry (long names, pax headers) are not counted.
  uint64_t entries_seen = 0;
  uint64_t total_records = 1;  // meter's estimate of the archive's records
  int meter_width = 0;         // characters of the showing meter line, or 0
};

#endif  // VEXT_RUN_STATE_H_
