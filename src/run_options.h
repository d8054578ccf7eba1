// The options of a run. The option scan fills them and the front end
// settles -m before the walk begins; from then on they are only read, by
// the walk and by a disk thread alike. The run's other state is split by
// who writes it: the input side (input/record_input.h) and the output side
// (run_output.h).
#ifndef VEXT_RUN_OPTIONS_H_
#define VEXT_RUN_OPTIONS_H_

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

#endif  // VEXT_RUN_OPTIONS_H_
