#include "support/cli_runner.h"

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "charset/tables.h"
#include "main/run.h"
#include "support/child_process.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"

namespace {

// In the child: `path` opened as descriptor `fd`. False when it cannot be.
bool redirect(int fd, const char* path, int flags) {
  const int opened = open(path, flags, 0600);
  if (opened < 0) return false;
  if (opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
  return true;
}

void move_to(int from, int fd) {
  dup2(from, fd);
  close(from);
}

// The descriptors a run's streams come from, made before the fork.
struct stream_ends {
  int stdin_pipe[2] = {-1, -1};
  int broken_pipe_write = -1;
  int terminal_master = -1, terminal_slave = -1;
};

bool open_ends(const cli_run& run, stream_ends* ends) {
  if (run.stdin_from == stdin_kind::pipe && pipe(ends->stdin_pipe) != 0) return false;
  if (run.stdout_to == stdout_kind::broken_pipe && run.terminal != terminal_stream::out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    close(fds[0]);
    ends->broken_pipe_write = fds[1];
  }
  if (run.terminal != terminal_stream::none) {
    if (openpty(&ends->terminal_master, &ends->terminal_slave, nullptr, nullptr, nullptr) != 0)
      return false;
    termios mode;
    tcgetattr(ends->terminal_slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(ends->terminal_slave, TCSANOW, &mode);
  }
  return true;
}

// In the child: descriptors 0, 1 and 2 as the run asks.
bool take_streams(const cli_run& run, const stream_ends& ends, const temp_dir& io) {
  bool ok = true;
  switch (run.stdin_from) {
    case stdin_kind::file: ok = redirect(0, (io / "input").c_str(), O_RDONLY); break;
    case stdin_kind::directory: ok = redirect(0, io.path().c_str(), O_RDONLY); break;
    case stdin_kind::closed: close(0); break;
    case stdin_kind::pipe:
      move_to(ends.stdin_pipe[0], 0);
      close(ends.stdin_pipe[1]);
      break;
  }
  const int out_flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (run.terminal == terminal_stream::out) {
    dup2(ends.terminal_slave, 1);
  } else {
    switch (run.stdout_to) {
      case stdout_kind::captured: ok = ok && redirect(1, (io / "stdout").c_str(), out_flags); break;
      case stdout_kind::dev_full: ok = ok && redirect(1, "/dev/full", O_WRONLY); break;
      case stdout_kind::closed: close(1); break;
      case stdout_kind::broken_pipe:
        move_to(ends.broken_pipe_write, 1);
        signal(SIGPIPE, SIG_DFL);
        break;
    }
  }
  if (run.terminal == terminal_stream::err) {
    dup2(ends.terminal_slave, 2);
  } else if (run.close_stderr) {
    close(2);
  } else {
    ok = ok && redirect(2, (io / "stderr").c_str(), out_flags);
  }
  if (ends.terminal_master >= 0) {
    close(ends.terminal_master);
    close(ends.terminal_slave);
  }
  return ok;
}

void hold_to_one_cpu() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
}

// Nothing but the standard streams, so that the limit counts from 3.
void limit_descriptors(rlim_t spare) {
  const long highest = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (highest > 0 && highest < 65536 ? highest : 65536); ++fd) close(fd);
  const rlimit limit{3 + spare, 3 + spare};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
}

#ifdef VEXT_CLI_WRAPPER
// Runs the binary through this build's wrapper (valgrind, for one) as
// "wrapper BINARY ARGV0 ARGS...". The wrapper can hand the binary only an
// argv[0] that ends in a file name; other runs go to the binary itself.
void exec_through_wrapper(const std::vector<char*>& argv, char** envp) {
  if (argv.size() < 2) return;
  const std::string name = argv[0];
  if (name.empty() || name.back() == '/') return;
  std::vector<char*> wrapped = {const_cast<char*>(VEXT_CLI_WRAPPER),
                                const_cast<char*>(vext_binary().c_str())};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  execve(VEXT_CLI_WRAPPER, wrapped.data(), envp);
}
#endif

// In the child, once it is set up: the program, never returning.
[[noreturn]] void run_program(const cli_run& run, std::vector<char*>& argv) {
  if (run.threads == extraction_threads::by_cpus) {
    char* envp[] = {nullptr};
#ifdef VEXT_CLI_WRAPPER
    if (!run.unwrapped) exec_through_wrapper(argv, envp);
#endif
    execve(vext_binary().c_str(), argv.data(), envp);
    _exit(127);
  }
  std::unique_ptr<failing_input_stream> failing;
  if (run.input_fails_after != SIZE_MAX)
    failing.reset(new failing_input_stream(run.input.substr(0, run.input_fails_after)));
  FILE* in = failing ? failing->get() : stdin;
  const int status = run_vext(static_cast<int>(argv.size() - 1), argv.data(), in, stdout,
                              stderr, run.threads);
  fflush(nullptr);
  _exit(status);
}

// In the parent: `input` into the pipe, then its end closed. The child may
// stop reading early; a broken pipe is then expected.
bool write_whole(int fd, const std::string& input) {
  const char* data = input.data();
  size_t left = input.size();
  while (left > 0) {
    const ssize_t written = write(fd, data, left);
    if (written <= 0) return false;
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

void feed_pipe(int fd, const cli_run& run) {
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  if (write_whole(fd, run.input) && run.midway) {
    run.midway();
    write_whole(fd, run.input_rest);
  }
  close(fd);
  sigaction(SIGPIPE, &previous, nullptr);
}

// In the parent: all the terminal receives, read until the last writer has
// gone (EIO), so that the child never waits on a full terminal buffer.
std::string drain_terminal(int master) {
  std::string received;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      received.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(master);
  return received;
}

}  // namespace

const std::string& vext_binary() {
  static const std::string path = VEXT_BINARY;
  return path;
}

bool cli_adds_no_translation() { return native_translation_table() != nullptr; }

cli_result run_cli(const cli_run& run) {
  temp_dir io;  // the input and the captured streams
  write_file(io / "input", run.input);
  stream_ends ends;
  if (!open_ends(run, &ends)) return cli_result{};

  std::vector<std::string> words;
  if (!run.no_argv) {
    words = run.argv;
    if (!words.empty() && cli_adds_no_translation()) words.insert(words.begin() + 1, "-n");
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  // Looked up before the fork: the child only switches.
  const user_ids user = run.as_ordinary_user ? ordinary_user() : user_ids{0, 0};

  // Nothing buffered here may come out a second time through the child.
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (!take_streams(run, ends, io)) _exit(126);
    if (run.file_size_limit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {run.file_size_limit, run.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (run.one_cpu) hold_to_one_cpu();
    if (run.as_ordinary_user && geteuid() == 0 && !switch_to_user(user)) _exit(cli_no_user);
    if (run.umask >= 0) umask(static_cast<mode_t>(run.umask));
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    if (run.prepare != nullptr) run.prepare();
    if (run.spare_descriptors != RLIM_INFINITY) limit_descriptors(run.spare_descriptors);
    run_program(run, argv);
  }
  if (ends.broken_pipe_write >= 0) close(ends.broken_pipe_write);
  if (ends.terminal_slave >= 0) close(ends.terminal_slave);
  if (ends.stdin_pipe[0] >= 0) {
    close(ends.stdin_pipe[0]);
    feed_pipe(ends.stdin_pipe[1], run);
  }
  const std::string on_terminal =
      ends.terminal_master >= 0 ? drain_terminal(ends.terminal_master) : "";

  cli_result result;
  result.status = wait_for_status(child);
  result.out = run.terminal == terminal_stream::out ? on_terminal : read_file(io / "stdout");
  result.err = run.terminal == terminal_stream::err ? on_terminal : read_file(io / "stderr");
  return result;
}

cli_run vext_run(const std::string& cwd, const std::vector<std::string>& args,
                 const std::string& input) {
  cli_run run;
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.input = input;
  run.cwd = cwd;
  return run;
}

cli_result run_vext_in(const std::string& cwd, const std::vector<std::string>& args,
                       const std::string& input, stdin_kind from) {
  cli_run run = vext_run(cwd, args, input);
  run.stdin_from = from;
  return run_cli(run);
}
