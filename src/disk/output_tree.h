// The file-system side of extraction: where each entry goes, reached by
// directory descriptor; regular files opened without following or writing
// through whatever stands at their name; directory modes set through a
// descriptor, those that would shut their owner out held back until the
// walk has left the directory.
//
// Every final name is taken relative to the descriptor of its directory and
// is never followed: whatever stands at a regular file's name (a file, a
// symbolic link, a FIFO, a device) is removed unopened and a new file made,
// so no file that was there, nor one raced in, gets data or a mode; a
// directory entry whose name holds anything but a directory leaves it as it
// is and changes no mode. Under -l no component of an entry's directory
// part may be a symbolic link, and the directory is reached in one step
// with openat2 (RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS) where the kernel has
// it, else component by component with O_NOFOLLOW: nothing outside the
// current directory is created, written or chmodded. Without -l directory
// parts resolve as the system resolves paths: links are followed and
// absolute paths allowed.
//
// Memory is fixed, and so are descriptors: the one of the latest entry's
// directory, and at most one pending directory per level of a path, of
// which up to max_held, the first held back, keep their descriptor. Each
// other one is opened again by name from the nearest that does when its
// mode is set, and set only when it is still the directory that was held
// back (same device and inode). A directory whose held-back mode was
// applied and that a later entry needs again (an archive listed
// breadth-first) is opened up for it, only by the user who owns it and
// through its descriptor, and held back once more. close_output_tree
// applies what is pending and closes every descriptor.
#ifndef VEXT_DISK_OUTPUT_TREE_H_
#define VEXT_DISK_OUTPUT_TREE_H_

#include <sys/types.h>

#include <cstdio>
#include <ctime>

#include "format/header.h"
#include "run_output.h"

struct pending_mode {
  int fd;            // the directory, held open until its mode is set, or -1
  int length;        // its path: the first `length` bytes of pending_path
  unsigned mode;
  dev_t device;      // which directory it is, when it must be opened again
  ino_t inode;
};

struct output_tree {
  bool local_only = false;
  bool try_openat2 = true;  // cleared when the kernel has no openat2
  unsigned umask_bits = 0;  // the process's file-creation mask
  uid_t user = 0;           // the effective user: root gets the archive's bits exactly
  bool exact_modes = false;  // -p: so does every user

  // The directory part of the latest entry and its descriptor: vext never
  // removes a directory, so the next entry in the same one needs no lookup.
  char known_dir[entry_path_size];
  int known_length = -1;  // -1: nothing known
  int known_fd = -1;

  // Directories whose mode lacks the owner's write or search bit, each
  // inside the one before it: all are prefixes of pending_path.
  enum { max_pending = entry_path_size / 2 + 1 };
  pending_mode pending[max_pending];
  int pending_count = 0;
  char pending_path[entry_path_size];
  // Few enough that a descriptor limit of 16 leaves room for the rest.
  enum { max_held = 4 };
  int held_count = 0;  // pending directories holding their descriptor

  // The first directory this run closed by applying its mode: those it
  // closed after are on the same device and changed no earlier.
  bool closed_any = false;
  dev_t closed_device = 0;
  timespec closed_since{};

  char name[entry_path_size];  // a final name without its trailing '/'
};

// Readies `tree` for a run; reads the umask and the effective user. Opens
// nothing.
void open_output_tree(output_tree* tree, bool local_only);

// Applies every pending mode (a failure gives the "cannot change mode"
// line) and closes every descriptor the tree holds.
void close_output_tree(const run_output& output, output_tree* tree);

// Applies the pending modes of the directories that `path` is not inside.
void settle_pending_modes(const run_output& output, output_tree* tree, const char* path);

enum class place_status {
  found,        // dir_fd and name are set
  rejected,     // -l: the directory part passes through a symbolic link
  unavailable,  // the directory part names something that is not a directory
  failed,       // "cannot create directory" was printed: the run ends
};

// True for an errno that says the machine failed, not the entry: no space
// or inodes left, no descriptors or memory, a read-only file system, an I/O
// error. A file or directory that cannot be made for such a cause ends the
// run, with the reason; any other cause is the entry's alone.
bool is_machine_failure(int error);

struct place {
  place_status status;
  int dir_fd;        // the directory holding the entry; owned by the tree
  const char* name;  // the entry's last component, inside the tree or `path`
};

// Finds, making what is missing with mode 0755, the directory that holds
// the last component of `path`. A '/' at the end of `path` is not a
// component, nor are empty and "." components at the end of its directory
// part.
place find_place(const run_output& output, output_tree* tree, const char* path);

// The bits an entry that asks for `permissions` is given: for root (and
// with -p for every user) exactly those; for any other user those the
// umask leaves, so that an archive from
// elsewhere makes nothing writable by others that the user's mask would
// not. The mask has no sticky bit to take.
unsigned mode_to_set(const output_tree& tree, unsigned permissions);

// Makes a new regular file at `where` for an entry that asks for
// `permissions` and opens it for writing; anything but a directory at the
// name is removed first. Returns the descriptor, or -1 with errno when no
// file could be made. *mode_set tells whether the file already has
// mode_to_set's bits.
int open_regular_file(output_tree* tree, const place& where, unsigned permissions,
                      bool* mode_set);

// Applies the pending modes of the directories `path` is not inside, then
// makes the directory entry `path` at `where` unless a directory stands
// there, and gives the directory mode_to_set's bits for `permissions`
// (which the "cannot change mode" line shows), now or, when they lack the
// owner's write or search bit, once the walk has left it. Anything else at
// the name is left alone and gets the "cannot change mode" line. Returns
// false after "cannot create directory", which gives the reason when the
// machine failed.
bool make_directory(const run_output& output, output_tree* tree, const place& where,
                    const char* path, unsigned permissions);

// The lines about what could not be made or changed under the current
// directory, each for the first `length` bytes of `path` where it takes a
// length. "cannot create directory" gives the reason when `error` (the
// creation's errno, or 0 for none) is a machine failure; it and "write
// error" return false, for the caller to pass up.
bool report_cannot_create_dir(const run_output& output, const char* path, int length,
                              int error);
void report_mode_unchanged(const run_output& output, const char* path, int length,
                           unsigned permissions);
bool report_write_error(const run_output& output, const char* path);

#endif  // VEXT_DISK_OUTPUT_TREE_H_
