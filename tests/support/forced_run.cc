#include "support/forced_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "main/run.h"
#include "support/temp_dir.h"

cli_result run_forced(const forced_run& run) {
  temp_dir io;
  write_file(io / "in", run.input);
  std::vector<std::string> words = vext_command_words(run.args);
  std::vector<char*> argv = argument_vector(words);

  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int in = open((io / "in").c_str(), O_RDONLY);
    const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(100);
    // Nothing but the standard streams, so that a limit counts from 3.
    const long highest = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (highest > 0 && highest < 65536 ? highest : 65536); ++fd) close(fd);
    if (chdir(run.cwd.c_str()) != 0) _exit(101);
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
  int wait_status = 0;
  if (child < 0 || waitpid(child, &wait_status, 0) != child) return result;
  result.status =
      WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.out = read_file(io / "out");
  result.err = read_file(io / "err");
  return result;
}
