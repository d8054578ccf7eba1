// The symbolic links this run has made, for -p: no entry is made, written
// or changed through one of them, so that an archive cannot plant a link
// and then write through it (the output tree's walks ask is_made_link at
// each component). Links that stood before the run are not among them:
// those are followed as the output tree follows them.
//
// Memory is fixed: a bitset over a hash of each link's device and inode.
// Two links may share a bit, so a link is taken for one of this run's only
// when its bit is set and it changed no earlier than the run's first link
// did, by the file system's clock: links that stood before the run are
// older. Should a link the run makes be older than that first one (the
// clock stepped back), the bit alone decides for the rest of the run. A
// link someone else changes during the run may share a bit and be taken
// for the run's: the error is only ever towards refusing.
#ifndef VEXT_DISK_MADE_LINKS_H_
#define VEXT_DISK_MADE_LINKS_H_

#include <sys/stat.h>

#include <cstdint>
#include <ctime>

#include "format/header.h"

struct made_links {
  enum { bit_count = 1 << 16 };
  uint64_t bits[bit_count / 64] = {};
  bool any = false;
  timespec first_change{};  // of the first link made
  bool clock_stepped_back = false;
  // A link that could not be looked at once made: every symbolic link is
  // then taken for one of this run's.
  bool unknown = false;
  char work[entry_path_size];  // a link's target as read back
};

// Remembers the symbolic link that the run has just made, as its
// descriptor's fstat gave it (`info`), or null when it could not be looked
// at: every symbolic link is then taken for one of this run's.
void remember_made_link(made_links* links, const struct stat* info);

// True when `info`, a symbolic link's as lstat gives it, is of one this
// run made.
bool is_made_link(const made_links& links, const struct stat& info);

#endif  // VEXT_DISK_MADE_LINKS_H_
