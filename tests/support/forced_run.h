// Runs the program in-process, in a forked child, with extraction forced
// onto one thread or two: the command-line tests that must hold on both
// paths. The child's working directory, descriptors and limits are its own.
#ifndef VEXT_TESTS_SUPPORT_FORCED_RUN_H_
#define VEXT_TESTS_SUPPORT_FORCED_RUN_H_

#include <sys/resource.h>

#include <string>
#include <vector>

#include "run_options.h"
#include "support/cli_runner.h"

struct forced_run {
  std::vector<std::string> args;  // after argv[0] (and -n where cli_adds_no_translation)
  std::string input;
  std::string cwd;  // required
  extraction_threads threads = extraction_threads::one;
  // Descriptors the run may open beyond its three standard streams, which
  // are the only ones it is given: RLIMIT_NOFILE is set to 3 + this.
  rlim_t spare_descriptors = RLIM_INFINITY;
  // Under root the run is ordinary_user()'s, its streams opened before the
  // switch; it ends with forced_run_no_user when the switch fails.
  bool as_ordinary_user = false;
  int umask = -1;  // the run's file-creation mask; -1 keeps the test's
  // Runs in cwd as the run's user, before the descriptor limit is set.
  void (*prepare)() = nullptr;
};

const int forced_run_no_user = 125;

cli_result run_forced(const forced_run& run);

#endif  // VEXT_TESTS_SUPPORT_FORCED_RUN_H_
