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
// made inside it changes it: it is held in the output tree's directory
// stack (directory_stack.h), beside the held-back modes. A directory the
// archive returns to later is changed again.
//
// Everything is set through a descriptor of the object the run made and
// checked; none of these functions takes a name.
#ifndef VEXT_DISK_ATTRIBUTES_H_
#define VEXT_DISK_ATTRIBUTES_H_

#include <sys/types.h>

#include <cstdint>

#include "disk/directory_stack.h"
#include "format/header.h"
#include "run_output.h"

struct attribute_state {
  bool as_root = false;  // owners are set only then

  // The latest names looked up, and what they gave (no_id: unknown).
  char user_name[owner_name_size] = {};
  uint32_t user_id = no_id;
  char group_name[owner_name_size] = {};
  uint32_t group_id = no_id;
  char lookup_buffer[4096];  // the user database's record
};

// Readies `a` for a run by the effective user `user`.
void open_attributes(attribute_state* a, uid_t user);

// The regular file `fd`, written and flushed, of the entry `e`: owner,
// mode (e.mode with its special bits), time.
void restore_file(const run_output& output, attribute_state* a, int fd, const entry& e);

// The directory entry e (its path's first `length` bytes) made or found at
// `fd` (not taken): owner now, time held in `directories` until the walk
// has left it.
void restore_directory(const run_output& output, attribute_state* a,
                       directory_stack* directories, int fd, const entry& e, int length);

// A symbolic link, FIFO or device just made, at the descriptor `fd` (not
// taken, O_PATH), of e's type: owner, then mode (not for a link), then
// time.
void restore_made_node(const run_output& output, attribute_state* a, int fd, const entry& e);

// What could not be set on `e` because what stands at its name is not
// what the run made: the lines that owner (when one would be set), mode
// (`with_mode`: not for a link or a directory, whose mode line the tree
// gives) and time would give.
void report_not_restored(const run_output& output, attribute_state* a, const entry& e,
                         bool with_mode);

#endif  // VEXT_DISK_ATTRIBUTES_H_
