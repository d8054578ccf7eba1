// Runs vext in a forked child, the one way every test that needs a process
// of its own starts one: the built binary (through this build's wrapper,
// valgrind for one) or, to force a thread path, run_vext in the child
// itself. The child's standard input is a regular file, a pipe, a
// directory or closed; its output streams are captured, full, closed, a
// pipe without reader or a pseudo-terminal; it may run as an ordinary
// user, with a umask, under file-size and descriptor limits, or on one
// CPU. Status, standard output and standard error come back.
#ifndef VEXT_TESTS_SUPPORT_CLI_RUNNER_H_
#define VEXT_TESTS_SUPPORT_CLI_RUNNER_H_

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "run_options.h"

enum class stdin_kind { file, pipe, directory, closed };
// broken_pipe: a pipe whose reading end is closed, so every write fails
// (with SIGPIPE at its default, as a shell leaves it).
enum class stdout_kind { captured, dev_full, closed, broken_pipe };
// A stream on a pseudo-terminal in raw mode (no newline translation); what
// the terminal receives comes back as that stream's text.
enum class terminal_stream { none, out, err };

struct cli_run {
  std::vector<std::string> argv = {"vext"};  // empty: no arguments at all
  bool no_argv = false;                      // execve with argv == {NULL}
  std::string input;
  stdin_kind stdin_from = stdin_kind::file;
  // With a pipe: called once `input` is written, while the run goes (to
  // look at what it has made so far); then `input_rest` is written.
  std::function<void()> midway;
  std::string input_rest;
  stdout_kind stdout_to = stdout_kind::captured;
  bool close_stderr = false;
  terminal_stream terminal = terminal_stream::none;  // overrides the stream's kind
  std::string cwd;                       // where the binary runs; required
  rlim_t file_size_limit = RLIM_INFINITY; // RLIMIT_FSIZE, SIGXFSZ ignored

  // by_cpus: the binary runs, and picks its path by the CPUs it has. one or
  // two: run_vext runs in the child instead, forced onto that path.
  extraction_threads threads = extraction_threads::by_cpus;
  // In process only: reading the input fails (EIO) after this many bytes.
  size_t input_fails_after = SIZE_MAX;
  // Under root the run is ordinary_user()'s, its streams opened before the
  // switch, so that the files they name may stay private; it ends with
  // cli_no_user when the switch fails.
  bool as_ordinary_user = false;
  int umask = -1;  // the run's file-creation mask; -1 keeps the test's
  bool one_cpu = false;  // held to the CPU it starts on
  // Descriptors the run may open beyond its three standard streams, which
  // are then the only ones it is given: RLIMIT_NOFILE is set to 3 + this.
  rlim_t spare_descriptors = RLIM_INFINITY;
  // Runs in cwd as the run's user, before the descriptor limit is set.
  void (*prepare)() = nullptr;
  // The binary itself even where this build names a wrapper.
  bool unwrapped = false;
};

// The status of a run whose switch to an ordinary user failed.
const int cli_no_user = 125;

struct cli_result {
  int status = -1;      // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// The path of the vext binary under test.
const std::string& vext_binary();

// True when the build translates from ASCII. The archives the tests make are
// ASCII, so run_cli then puts "-n" right after argv[0]: the option scan sees
// the same arguments after it. With no argv[0] there is nowhere to put it.
bool cli_adds_no_translation();

cli_result run_cli(const cli_run& run);

// vext with `args` (argv[0] "vext" added) on `input`, in `cwd`: the run for
// a test to set the rest of.
cli_run vext_run(const std::string& cwd, const std::vector<std::string>& args,
                 const std::string& input);

// Shorthand: vext_run with standard input `from`, started.
cli_result run_vext_in(const std::string& cwd, const std::vector<std::string>& args,
                       const std::string& input, stdin_kind from = stdin_kind::file);

#endif  // VEXT_TESTS_SUPPORT_CLI_RUNNER_H_
