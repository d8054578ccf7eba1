#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "main/run.h"

namespace {

// A closed standard descriptor would be the next one that an extracted
// file gets, and diagnostics or listings would then be written into that
// file. Each closed one is held by /dev/null, opened in the direction that
// makes every use of it fail as it would on the closed descriptor.
void hold_closed_standard_descriptors() {
  const int wrong_direction[] = {O_WRONLY, O_RDONLY, O_RDONLY};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = open("/dev/null", wrong_direction[fd]);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_descriptors();
  // A reader that goes away ("vext -v | head") must not end the run in the
  // middle of an extraction: a failed write to standard output is reported
  // as a write error once the extraction has ended (at once in a listing
  // and in decompress-only mode).
  signal(SIGPIPE, SIG_IGN);
  // A file that reaches the file size limit is a write error, reported as
  // such, not a silent end of the process.
  signal(SIGXFSZ, SIG_IGN);
  return run_vext(argc, argv, stdin, stdout, stderr);
}
