// Runs the program in-process, in a forked child, with extraction forced
// onto one thread or two: the command-line tests that must hold on both
// paths. Every field of cli_run applies; the child's working directory,
// descriptors and limits are its own.
#ifndef VEXT_TESTS_SUPPORT_FORCED_RUN_H_
#define VEXT_TESTS_SUPPORT_FORCED_RUN_H_

#include <string>
#include <vector>

#include "run_options.h"
#include "support/cli_runner.h"

struct forced_run : cli_run {
  forced_run() { threads = extraction_threads::one; }
  std::vector<std::string> args;  // after argv[0] (and -n where cli_adds_no_translation)
};

const int forced_run_no_user = cli_no_user;

cli_result run_forced(const forced_run& run);

#endif  // VEXT_TESTS_SUPPORT_FORCED_RUN_H_
