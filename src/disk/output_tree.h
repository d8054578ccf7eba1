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
// directory, and what the directory stack holds (directory_stack.h). A
// directory whose held-back mode was applied and that a later entry needs
// again (an archive listed breadth-first) is opened up for it, only by the
// user who owns it and through its descriptor, and held back once more.
//
// A directory the run makes, unless its mode is final at creation and
// nothing follows, is made owner-only (0700), opened once without
// following a link and checked to be that very one (made_objects.h); its
// mode, and with -p its owner and time, go only through that descriptor.
// A held-back directory stands at 0700 until the walk leaves it.
// close_output_tree applies what is held and closes every descriptor.
#ifndef VEXT_DISK_OUTPUT_TREE_H_
#define VEXT_DISK_OUTPUT_TREE_H_

#include <sys/types.h>

#include <cstdio>
#include <ctime>

#include "disk/directory_stack.h"
#include "disk/made_links.h"
#include "format/header.h"
#include "run_output.h"

struct output_tree {
  bool local_only = false;
  bool try_openat2 = true;  // cleared when the kernel has no openat2
  unsigned umask_bits = 0;  // the process's file-creation mask
  uid_t user = 0;           // the effective user: root gets the archive's bits exactly
  bool exact_modes = false;  // -p: so does every user, and owners and times follow

  // The directory part of the latest entry and its descriptor: vext removes
  // no directory but the private ones it makes nodes in (links.h), which no
  // entry goes into, so the next entry in the same one needs no lookup.
  char known_dir[entry_path_size];
  int known_length = -1;  // -1: nothing known
  int known_fd = -1;
  bool known_looked_up = false;  // by look_up_dir_part, not yet by find_place

  // -p: the run's own symbolic links, which no walk goes through.
  const made_links* links = nullptr;
  char other_dir[entry_path_size];  // the directory part open_existing_dir_of walks

  // Held-back modes and, with -p, directory times.
  directory_stack directories;

  char name[entry_path_size];  // a final name without its trailing '/'
};

// Readies `tree` for a run; reads the umask, the effective user and the
// limit on open files. Opens nothing. `exact_modes`: -p.
void open_output_tree(output_tree* tree, bool local_only, bool exact_modes);

// Applies everything held (a failure gives the "cannot change mode" or
// "cannot change modification time" line) and closes every descriptor the
// tree holds.
void close_output_tree(const run_output& output, output_tree* tree);

// Applies what is held for the directories that `path` is not inside.
void leave_directories_for(const run_output& output, output_tree* tree, const char* path);

enum class place_status {
  found,        // dir_fd and name are set
  rejected,     // -l: the directory part passes through a symbolic link
  unavailable,  // the directory part names something that is not a directory
  failed,       // "cannot create directory" was printed: the run ends
  through_made_link,  // -p: the directory part passes through a link the run made
};

struct place {
  place_status status;
  int dir_fd;        // the directory holding the entry; owned by the tree
  const char* name;  // the entry's last component, inside the tree or `path`
};

// Finds, making what is missing with mode 0755, the directory that holds
// the last component of `path`. A '/' at the end of `path` is not a
// component, nor are empty and "." components at the end of its directory
// part.
//
// Every walk through a directory part, by find_place and by the two look-ups
// below, takes the same step per component: a symbolic link is never gone
// through under -l, nor, with -p (`links`), when it is one of the run's;
// any other is followed.
place find_place(const run_output& output, output_tree* tree, const char* path);

// Looks up the directory part of `path` as find_place would, making and
// printing nothing: found (kept for find_place, which then walks nothing),
// through_made_link, rejected, or unavailable when it cannot be gone
// through or does not exist yet.
place_status look_up_dir_part(output_tree* tree, const char* path);

// Opens the directory that holds the last component of `path`, as
// look_up_dir_part walks it, for the caller to close: AT_FDCWD when the
// path has no directory part, -1 when *status is not found.
int open_existing_dir_of(output_tree* tree, const char* path, place_status* status);

// The run made something that may stand at a component of a directory
// part looked up before: the next entry's is walked afresh.
void forget_looked_up_dirs(output_tree* tree);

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

struct made_directory {
  bool ok;       // false after "cannot create directory": the run ends
  int fd;        // the directory, owned by the tree until its next call; or -1
  bool made;     // the run made it
  bool swapped;  // made, but what stands at the name failed the check
};

// Applies what is held for the directories `path` is not inside, then
// makes the directory entry `path` at `where` unless a directory stands
// there, and gives the directory mode_to_set's bits for `permissions`
// (which the "cannot change mode" line shows), now or, when they lack the
// owner's write or search bit, once the walk has left it. Anything else at
// the name is left alone and gets the "cannot change mode" line, and so
// does a directory made whose check fails (`swapped`). Fails after
// "cannot create directory", which gives the reason when the machine
// failed.
made_directory make_directory(const run_output& output, output_tree* tree, const place& where,
                              const char* path, unsigned permissions);

#endif  // VEXT_DISK_OUTPUT_TREE_H_
