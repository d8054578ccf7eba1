// What -p makes besides directories and regular files: symbolic links
// ('2') with their target as stored, hard links ('1') to the entry their
// target names, FIFOs ('6'), and character and block devices ('3', '4')
// when the effective user is root. Whatever stands at the name is
// replaced, never followed; a directory there stays, and the entry gets
// a warning.
//
// Safety. No entry is made, written or changed through a symbolic link
// this run made (made_links.h), in its directory part or in a hard
// link's target: it is refused, its data skipped. Under -l, a symbolic
// link whose target the rule of paths.h refuses, a hard link whose target
// is not local, and a hard link to a symbolic link whose target that rule
// refuses at the hard link's place, are refused too, so that no symbolic
// link the run leaves leads out. A hard link's target is resolved like
// an entry's path, its final name never followed, and nothing is made
// for it that does not exist.
//
// Owners, modes and times go only to the very node the run made. A FIFO
// or device is made in a private owner-only directory of the run's beside
// its place, given everything there through its descriptor, and renamed
// into place; where no such directory can be made, it is made at its name
// with its mode at creation (less the umask) and nothing more is set: the
// entry gets the lines of what was not. A symbolic link is opened without
// following and checked to be the run's own, with its target, before its
// owner and time are set.
#ifndef VEXT_DISK_LINKS_H_
#define VEXT_DISK_LINKS_H_

#include "disk/output_tree.h"
#include "disk/preserve_state.h"
#include "format/header.h"
#include "run_output.h"

// True, after the line that says why, when `e` is to be skipped: it would
// pass through a link the run made, or under -l its link target leaves
// the current directory (`local_only`). Looked at before anything is made
// for `e`.
// A hard link's target directory is opened here, walked once, for
// make_linked_entry.
bool refuse_linked_entry(const run_output& output, preserve_state* p, output_tree* tree,
                         const entry& e);

// True when -p makes entries of `type` here: links, FIFOs, and devices
// when the effective user is root.
bool makes_linked_type(const preserve_state& p, unsigned char type);

// Makes the link, FIFO or device `e` at `where`; a failure gives a warning
// and the run goes on, but for one of the machine (is_machine_failure):
// false after its line, with the reason, and the run ends.
bool make_linked_entry(const run_output& output, preserve_state* p, output_tree* tree,
                       const entry& e, const place& where);

#endif  // VEXT_DISK_LINKS_H_
