// A fixture for command-line tests: each test gets a fresh directory, and
// run() starts the binary in it.
#ifndef VEXT_TESTS_SUPPORT_CLI_TEST_H_
#define VEXT_TESTS_SUPPORT_CLI_TEST_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/temp_dir.h"

class cli_test : public ::testing::Test {
 protected:
  // vext with `args` (argv[0] "vext" added) on `input`.
  cli_result run(const std::vector<std::string>& args, const std::string& input,
                 stdin_kind from = stdin_kind::file) {
    return run_vext_in(dir.path(), args, input, from);
  }
  // Any run, its working directory set to dir.
  cli_result run(cli_run r) {
    r.cwd = dir.path();
    return run_cli(r);
  }

  temp_dir dir;
};

#endif  // VEXT_TESTS_SUPPORT_CLI_TEST_H_
