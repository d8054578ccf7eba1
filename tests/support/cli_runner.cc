/*
 * Each run forks a child that rearranges its descriptors, directory and limits and then executes
 * the binary, while the parent feeds a pipe if asked and collects the results. Input and captured
 * output pass through files in a temporary directory that lives as long as the call. Pipes and
 * argument vectors are made before the fork, so both processes hold the pipe ends and each must
 * close those it does not use. Setup failures that the child checks for surface as exit statuses
 * 126 and 127.
 */
#include "support/cli_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "charset/tables.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

void redirect(int fd, const char* path, int flags) {
  int opened = open(path, flags, 0600);
  // This runs in the forked child, so _exit leaves without flushing stdio buffers or running exit
  // handlers copied from the test process.
  if (opened < 0) _exit(126);
  // If fd was already closed, open may return that very number; closing it then would undo the
  // redirection.
  if (opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

#ifdef VEXT_CLI_WRAPPER
// Runs the binary through this build's wrapper (valgrind, for one) as
// "wrapper BINARY ARGV0 ARGS...". The wrapper can hand the binary only an
// argv[0] that ends in a file name; other runs go to the binary itself.
void exec_through_wrapper(const std::vector<char*>& argv, char** envp) {
  // The vector ends in a null pointer, so fewer than two entries means there is no argv[0].
  // Returning here lets run_cli go on to execute the binary directly.
  if (argv.size() < 2) return;
  const std::string name = argv[0];
  if (name.empty() || name.back() == '/') return;
  std::vector<char*> wrapped = {const_cast<char*>(VEXT_CLI_WRAPPER),
                                const_cast<char*>(vext_binary().c_str())};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  execve(VEXT_CLI_WRAPPER, wrapped.data(), envp);
}
#endif

}  // namespace

const std::string& vext_binary() {
  static const std::string path = VEXT_BINARY;
  return path;
}

bool cli_adds_no_translation() { return native_translation_table() != nullptr; }

std::vector<std::string> vext_command_words(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"vext"};
  if (cli_adds_no_translation()) words.push_back("-n");
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::vector<char*> argument_vector(std::vector<std::string>& words) {
  std::vector<char*> argv;
  // The pointers lead into the caller's strings, so changing or destroying those strings can leave
  // them dangling. An empty word still gives a valid pointer, to its terminator.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return argv;
}

cli_result run_cli(const cli_run& run) {
  temp_dir io;
  const std::string input_path = io / "input";
  const std::string out_path = io / "stdout";
  const std::string err_path = io / "stderr";
  write_file(input_path, run.input);

  int pipe_fds[2] = {-1, -1};
  if (run.stdin_from == stdin_kind::pipe && pipe(pipe_fds) != 0) abort();
  int broken_pipe_fds[2] = {-1, -1};
  if (run.stdout_to == stdout_kind::broken_pipe) {
    if (pipe(broken_pipe_fds) != 0) abort();
    // With the reading end closed before the fork, neither process holds a reader, and the child's
    // first write already fails.
    close(broken_pipe_fds[0]);
  }

  std::vector<char*> argv;
  char no_translation[] = "-n";
  if (!run.no_argv) {
    for (const std::string& arg : run.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    if (!argv.empty() && cli_adds_no_translation())
      argv.insert(argv.begin() + 1, no_translation);
  }
  argv.push_back(nullptr);
  char* envp[] = {nullptr};

  pid_t child = fork();
  if (child == 0) {
    switch (run.stdin_from) {
      case stdin_kind::file: redirect(0, input_path.c_str(), O_RDONLY); break;
      case stdin_kind::directory: redirect(0, io.path().c_str(), O_RDONLY); break;
      case stdin_kind::closed: close(0); break;
      case stdin_kind::pipe:
        dup2(pipe_fds[0], 0);
        close(pipe_fds[0]);
        // A writing end left open in the child would keep its own standard input from ever
        // reaching end of file.
        close(pipe_fds[1]);
        break;
    }
    switch (run.stdout_to) {
      case stdout_kind::captured:
        redirect(1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        break;
      case stdout_kind::dev_full: redirect(1, "/dev/full", O_WRONLY); break;
      case stdout_kind::closed: close(1); break;
      case stdout_kind::broken_pipe:
        dup2(broken_pipe_fds[1], 1);
        close(broken_pipe_fds[1]);
        // An ignored signal stays ignored across execve, so the default is restored in case the
        // test process ignores SIGPIPE.
        signal(SIGPIPE, SIG_DFL);
        break;
    }
    if (run.close_stderr)
      close(2);
    else
      redirect(2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    if (run.file_size_limit != RLIM_INFINITY) {
      // Ignoring SIGXFSZ also carries over execve: a write past the limit then fails with EFBIG
      // instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {run.file_size_limit, run.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
#ifdef VEXT_CLI_WRAPPER
    exec_through_wrapper(argv, envp);
#endif
    execve(vext_binary().c_str(), argv.data(), envp);
    _exit(127);
  }
  if (broken_pipe_fds[1] >= 0) close(broken_pipe_fds[1]);

  if (run.stdin_from == stdin_kind::pipe) {
    // Once the parent's reading end is gone, a child that exits early makes write fail; otherwise
    // the loop could block on a full pipe.
    close(pipe_fds[0]);
    // The child may stop reading early; a broken pipe is then expected.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const char* data = run.input.data();
    size_t left = run.input.size();
    while (left > 0) {
      ssize_t written = write(pipe_fds[1], data, left);
      if (written <= 0) break;
      data += written;
      left -= static_cast<size_t>(written);
    }
    // Closing the writing end gives the child its end of file, so this must come before the wait
    // below.
    close(pipe_fds[1]);
    sigaction(SIGPIPE, &previous, nullptr);
  }

  cli_result result;
  // The output files are read only after the child has ended, when it can add nothing more.
  result.status = wait_for_status(child);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

cli_result run_vext_in(const std::string& cwd, const std::vector<std::string>& args,
                       const std::string& input, stdin_kind from) {
  cli_run run;
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.input = input;
  run.stdin_from = from;
  run.cwd = cwd;
  return run_cli(run);
}
