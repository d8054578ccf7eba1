/*
 * Sets mode, owner and time on the inode behind an open descriptor, and accepts a just-made
 * directory only after checking its type, owner and emptiness through the descriptor it returns.
 */
#include "disk/made_objects.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Whether the directory `fd`, read from its start, holds a name besides
// "." and "..".
bool has_entries(int fd) {
  // Aligned because the records are read in place and begin with 64-bit fields.
  alignas(8) char buffer[1024];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got < 0) return true;  // cannot tell: taken as not empty
    if (got == 0) return false;
    for (long at = 0; at < got;) {
      struct record {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const record* r = reinterpret_cast<const record*>(buffer + at);
      if (strcmp(r->name, ".") != 0 && strcmp(r->name, "..") != 0) return true;
      // Records vary in size, so each one's own length leads to the next.
      at += r->length;
    }
  }
}

}  // namespace

uid_t effective_user() { return geteuid(); }

bool change_mode(int fd, unsigned mode) {
  if (fchmod(fd, mode) == 0) return true;
  // fchmod fails with EBADF on an O_PATH descriptor; other errors go to the caller unchanged.
  if (errno != EBADF) return false;
  char link[32];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return chmod(link, mode) == 0;
}

// With AT_EMPTY_PATH the empty name stands for `fd` itself, even when that is an O_PATH descriptor
// of a symbolic link.
bool change_owner(int fd, uid_t uid, gid_t gid) {
  return fchownat(fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0;
}

bool change_time(int fd, const entry_time& mtime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(mtime.seconds);
  times[1].tv_nsec = static_cast<long>(mtime.nanoseconds);
  return utimensat(fd, "", times, AT_EMPTY_PATH) == 0;
}

int open_made_directory(int at, const char* name, uid_t user) {
  const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  // Emptiness comes last, as it reads the directory and moves the descriptor's offset.
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user &&
      !has_entries(fd))
    return fd;
  close(fd);
  // Set after close, which may itself change errno.
  errno = EEXIST;
  return -1;
}
