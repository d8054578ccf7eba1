/*
 * The child calls run_vext directly instead of executing the binary, after setting up its streams,
 * user, mask, directory and limit in that order. The parent waits and reads the output back from
 * files.
 */
#include "support/forced_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "main/run.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

cli_result run_forced(const forced_run& run) {
  temp_dir io;
  write_file(io / "in", run.input);
  std::vector<std::string> words = vext_command_words(run.args);
  std::vector<char*> argv = argument_vector(words);
  const user_ids user = ordinary_user();
  const bool switching = run.as_ordinary_user && geteuid() == 0;

  // Text still buffered at the fork would exist in both processes, and the child's own flush would
  // write it into the captured output.
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (!take_standard_streams(io / "in", io / "out", io / "err")) _exit(100);
    // Nothing but the standard streams, so that a limit counts from 3.
    const long highest = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (highest > 0 && highest < 65536 ? highest : 65536); ++fd) close(fd);
    if (switching && !switch_to_user(user)) _exit(forced_run_no_user);
    if (run.umask >= 0) umask(static_cast<mode_t>(run.umask));
    if (chdir(run.cwd.c_str()) != 0) _exit(101);
    if (run.prepare != nullptr) run.prepare();
    // The limit comes last so that prepare is not bound by it. With 2 spare descriptors it is 5,
    // leaving numbers 3 and 4.
    if (run.spare_descriptors != RLIM_INFINITY) {
      rlimit limit{3 + run.spare_descriptors, 3 + run.spare_descriptors};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(102);
    }
    const int status = run_vext(static_cast<int>(words.size()), argv.data(), stdin, stdout,
                                stderr, run.threads);
    fflush(nullptr);
    _exit(status);
  }
  cli_result result;
  result.status = wait_for_status(child);
  if (result.status < 0) return result;
  result.out = read_file(io / "out");
  result.err = read_file(io / "err");
  return result;
}
