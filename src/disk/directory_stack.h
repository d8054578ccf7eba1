// What is held back for the directories the walk is inside: modes that
// would shut their owner out while the directory is filled, and with -p
// the modification times that every entry made inside would change. Both
// are applied when the walk leaves the directory (leave_directories) or
// at the end of the run (close_directory_stack).
//
// One slot per level of a path, each inside the one before it, so that
// every slot's path is a prefix of `path`. A slot holds the directory's
// descriptor while the budget allows (a few, against the limit on open
// files); the others are reached again from the nearest slot that holds
// one, component by component, never through a symbolic link, and changed
// only when they are still the directory that was held (device and
// inode). Memory is fixed: a path holds at most entry_path_size / 2 + 1
// levels; a directory past them is changed at once.
//
// Failures give the "cannot change mode" and "cannot change modification
// time" lines; none is fatal.
#ifndef VEXT_DISK_DIRECTORY_STACK_H_
#define VEXT_DISK_DIRECTORY_STACK_H_

#include <sys/types.h>

#include <sys/stat.h>

#include <ctime>

#include "format/header.h"
#include "run_output.h"

// A mode held back: the bits set, and the permissions the "cannot change
// mode" line shows (the archive's, before the umask is taken off).
struct directory_mode {
  unsigned shown;
  unsigned bits;
};

struct directory_slot {
  int fd;        // the directory, or -1: reached again when it is left
  int length;    // its path: the first `length` bytes of directory_stack::path
  dev_t device;  // which directory it is
  ino_t inode;
  bool has_mode;
  directory_mode mode;
  bool has_time;
  entry_time mtime;
};

struct directory_stack {
  enum { max_levels = entry_path_size / 2 + 1 };
  directory_slot slots[max_levels];
  int count = 0;
  char path[entry_path_size];
  int max_held = 0;  // the budget of descriptors, from the limit on open files
  int held_count = 0;

  // The first directory whose held mode was applied: those applied later
  // are on the same device and changed no earlier (the output tree reopens
  // them for a breadth-first archive).
  bool closed_any = false;
  dev_t closed_device = 0;
  timespec closed_since{};
};

// Readies `stack` for a run: reads the limit on open files. Opens nothing.
void open_directory_stack(directory_stack* stack);

// Applies what is held for the directories that `path` is not inside,
// innermost first: every mode, then every time.
void leave_directories(const run_output& output, directory_stack* stack, const char* path);

// Applies everything held and closes every descriptor.
void close_directory_stack(const run_output& output, directory_stack* stack);

// Holds, for the directory `fd` (not taken) named by `path`[0..length),
// inside every directory held, its mode and/or its time (either may be
// null). Applied at once, through `fd`, when the stack is full.
void hold_directory(const run_output& output, directory_stack* stack, int fd, const char* path,
                    int length, const directory_mode* mode, const entry_time* mtime);

// Holds the mode `bits` of the directory `fd` (`info`), named by
// `path`[0..length), on the way to the entry: at its place among the
// slots, all of which hold the entry. One already held keeps its own.
// False when it cannot be held.
bool hold_mode_between(directory_stack* stack, int fd, const char* path, int length,
                       unsigned bits, const struct stat& info);

#endif  // VEXT_DISK_DIRECTORY_STACK_H_
