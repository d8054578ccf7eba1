/*
 * Words the failures met during extraction and prints them through print_diagnostic. The reporters
 * that return bool give false, so a caller can print and fail in one return statement, as
 * write_segments does. The void ones leave the control flow to their caller.
 */
#include "disk/tree_messages.h"

#include <cerrno>
#include <cstring>

#include "diagnostics.h"

bool is_machine_failure(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    // Not every platform defines this quota error, hence the guard.
    case EDQUOT:
#endif
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EROFS:
    case EIO:
      return true;
    default:
      return false;
  }
}

bool report_cannot_create_dir(const run_output& output, const char* path, int length,
                              int error) {
  // The system's reason is added for machine failures alone: ENOSPC shows it, EACCES does not.
  // `length` bounds the path, which needs no NUL there.
  if (is_machine_failure(error))
    print_diagnostic(output, "%.*s: cannot create directory: %s\n", length, path,
                     strerror(error));
  else
    print_diagnostic(output, "%.*s: cannot create directory\n", length, path);
  return false;
}

void report_mode_unchanged(const run_output& output, const char* path, int length,
                           unsigned permissions) {
  // Pads to three octal digits: 7 shows as 007, while 04755 shows as 4755.
  print_diagnostic(output, "%.*s: cannot change mode to %03o\n", length, path, permissions);
}

void report_time_unchanged(const run_output& output, const char* path, int length) {
  print_diagnostic(output, "%.*s: cannot change modification time\n", length, path);
}

void report_owner_unchanged(const run_output& output, const char* path, unsigned long uid,
                            unsigned long gid) {
  print_diagnostic(output, "%s: cannot change owner to %lu:%lu\n", path, uid, gid);
}

bool report_write_error(const run_output& output, const char* path) {
  print_diagnostic(output, "%s: write error\n", path);
  return false;
}

void report_through_made_link(const run_output& output, const char* path) {
  print_diagnostic(output, "%s: passes through a symbolic link, entry skipped\n", path);
}
