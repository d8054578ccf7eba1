// The three sides of a run wired for in-process tests as the front end
// wires them: no options, the records read from `in` (plain tar, or with
// `gzip` through a gzip reader over it), the lines written to `out` and
// `err`. A stream a test does not use may be null. The tests then set
// what they need on the sides directly.
#ifndef VEXT_TESTS_SUPPORT_WIRED_RUN_H_
#define VEXT_TESTS_SUPPORT_WIRED_RUN_H_

#include <cstdio>

#include "input/gz_reader.h"
#include "input/record_input.h"
#include "run_options.h"
#include "run_output.h"

struct wired_run {
  explicit wired_run(FILE* in = nullptr, FILE* out = nullptr, FILE* err = nullptr,
                     bool gzip = false);
  ~wired_run();
  wired_run(const wired_run&) = delete;
  wired_run& operator=(const wired_run&) = delete;

  run_options options;
  run_input input;
  run_output output;
  gz_reader* reader = nullptr;  // with `gzip`; closed here
};

#endif  // VEXT_TESTS_SUPPORT_WIRED_RUN_H_
