// Runs the built vext binary as a separate process, with any argument
// vector (argv[0] included, or none at all), standard input from a regular
// file, a pipe, a directory or closed, and captures status, standard output
// and standard error.
#ifndef VEXT_TESTS_SUPPORT_CLI_RUNNER_H_
#define VEXT_TESTS_SUPPORT_CLI_RUNNER_H_

#include <sys/resource.h>

#include <string>
#include <vector>

enum class stdin_kind { file, pipe, directory, closed };
// broken_pipe: a pipe whose reading end is closed, so every write fails
// (with SIGPIPE at its default, as a shell leaves it).
enum class stdout_kind { captured, dev_full, closed, broken_pipe };

struct cli_run {
  std::vector<std::string> argv = {"vext"};  // empty: no arguments at all
  bool no_argv = false;                      // execve with argv == {NULL}
  std::string input;
  stdin_kind stdin_from = stdin_kind::file;
  stdout_kind stdout_to = stdout_kind::captured;
  bool close_stderr = false;
  std::string cwd;                       // where the binary runs; required
  rlim_t file_size_limit = RLIM_INFINITY; // RLIMIT_FSIZE, SIGXFSZ ignored
};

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

// The command line of vext with `args`, for tests that start the binary
// themselves: "vext", then "-n" where cli_adds_no_translation says so,
// then `args`.
std::vector<std::string> vext_command_words(const std::vector<std::string>& args);

// execve's argument vector over `words`: a pointer to each, then null. It
// points into `words`, which must outlive it.
std::vector<char*> argument_vector(std::vector<std::string>& words);

// Shorthand: vext with `args` (argv[0] "vext" added) on `input`, in `cwd`.
cli_result run_vext_in(const std::string& cwd, const std::vector<std::string>& args,
                       const std::string& input, stdin_kind from = stdin_kind::file);

#endif  // VEXT_TESTS_SUPPORT_CLI_RUNNER_H_
