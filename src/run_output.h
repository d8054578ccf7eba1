// The output side of a run: where its lines go and what writing them
// needs. Each thread that writes lines holds its own: the front end makes
// the walk's, and a disk thread makes its own from it and hands the meter
// width back when it ends (disk_thread.h). The counters it prints come as
// a read-only view (run_counters, input/record_input.h).
#ifndef VEXT_RUN_OUTPUT_H_
#define VEXT_RUN_OUTPUT_H_

#include <cstdio>

struct run_output {
  const char* program_name = "vext";  // begins every diagnostic
  FILE* out = nullptr;  // listings, names, decoded stream, -V
  FILE* err = nullptr;  // diagnostics, meter, summary
  // Names written to a terminal are shown with their control characters
  // masked (terminal_text.h); set by the front end.
  bool out_is_terminal = false;
  bool err_is_terminal = false;
  int meter_width = 0;  // characters of the showing meter line, or 0

  // The output gate: set on the walk's side only while a disk thread runs
  // (disk_thread.h says what it does). Every diagnostic calls it first and
  // is dropped when it returns false.
  bool (*gate)(void* context) = nullptr;
  void* gate_context = nullptr;
};

#endif  // VEXT_RUN_OUTPUT_H_
