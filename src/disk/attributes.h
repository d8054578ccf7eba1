// What -p restores besides the tree's shape: owners (when the effective
// user is root), exact permission bits with set-user-ID, set-group-ID and
// sticky, and modification times (the access time left as the system
// sets it). The owner is set before the mode, since a change of owner
// clears set-user-ID and set-group-ID.
//
// Owners: the user and group named in the entry when the system's user
// database knows them, else the numeric ids. A static build takes the
// numeric ids only: its C library cannot read every user database.
//
// A directory's time is set when the walk leaves it, since every entry
// made inside it changes it: one slot per level of a path, beside the
// held-back modes. A few slots hold the directory's descriptor; the others
// reach it again by its path when the time comes, and set the time only
// when it is the same directory, by device and inode. A directory the
// archive returns to later is changed again.
#ifndef VEXT_DISK_ATTRIBUTES_H_
#define VEXT_DISK_ATTRIBUTES_H_

#include <sys/types.h>

#include <cstdint>

#include "format/header.h"
#include "run_output.h"

struct directory_time {
  int fd;      // the directory, opened O_PATH, or -1
  int length;  // its path: the first `length` bytes of attribute_state::path
  entry_time mtime;
  dev_t device;  // which directory it is, when it must be opened again
  ino_t inode;
};

struct attribute_state {
  bool as_root = false;  // owners are set only then

  // The latest names looked up, and what they gave (no_id: unknown).
  char user_name[owner_name_size] = {};
  uint32_t user_id = no_id;
  char group_name[owner_name_size] = {};
  uint32_t group_id = no_id;
  char lookup_buffer[4096];  // the user database's record

  enum { max_levels = entry_path_size / 2 + 1 };
  directory_time levels[max_levels];
  int level_count = 0;
  // Few, so that a low limit on open files leaves room for the rest.
  enum { max_held = 4 };
  int held_count = 0;
  char path[entry_path_size];
};

// Readies `a` for a run; reads the effective user.
void open_attributes(attribute_state* a);

// Sets every directory time still held and closes their descriptors.
void close_attributes(const run_output& output, attribute_state* a);

// Sets the times of the directories held that `path` is not inside.
void settle_directory_times(const run_output& output, attribute_state* a, const char* path);

// The regular file `fd`, written and flushed, named `path`: owner, mode
// (e.mode with its special bits), time.
void restore_file(const run_output& output, attribute_state* a, int fd, const entry& e);

// The directory entry e (its path's first `length` bytes) made or found at
// the O_PATH descriptor `fd`, which this takes: owner now, time once the
// walk has left it.
void restore_directory(const run_output& output, attribute_state* a, int fd, const entry& e,
                       int length);

// A symbolic link, FIFO or device just made, at the O_PATH descriptor `fd`
// (not taken), of e's type: owner, then mode (not for a link), then time.
void restore_made_node(const run_output& output, attribute_state* a, int fd, const entry& e);

#endif  // VEXT_DISK_ATTRIBUTES_H_
