// What -p keeps for the run beside the output tree: the symbolic links the
// run has made (made_links.h), the owner lookups (attributes.h), and for
// the one hard link being made the directory of its target. Memory is
// fixed; directory times are held in the output tree's directory stack.
#ifndef VEXT_DISK_PRESERVE_STATE_H_
#define VEXT_DISK_PRESERVE_STATE_H_

#include <sys/types.h>

#include "disk/attributes.h"
#include "disk/made_links.h"

struct preserve_state {
  made_links links;
  attribute_state attributes;
  // Opened by refuse_linked_entry for a hard link, closed once it is made
  // or not: -1 with the errno of the failed look-up.
  int target_dir_fd = -1;
  int target_dir_error = 0;
};

// Readies `p` for a run by the effective user `user` (the output tree's).
void open_preserve_state(preserve_state* p, uid_t user);

// Closes the hard link's target directory, if one is open.
void drop_link_target_dir(preserve_state* p);

#endif  // VEXT_DISK_PRESERVE_STATE_H_
