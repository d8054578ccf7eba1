// What -p keeps for the run beside the output tree: the symbolic links the
// run has made (made_links.h) and the owner lookups (attributes.h). Memory
// is fixed; nothing here holds a descriptor, so there is nothing to close:
// directory times are held in the output tree's directory stack.
#ifndef VEXT_DISK_PRESERVE_STATE_H_
#define VEXT_DISK_PRESERVE_STATE_H_

#include <sys/types.h>

#include "disk/attributes.h"
#include "disk/made_links.h"

struct preserve_state {
  made_links links;
  attribute_state attributes;
};

// Readies `p` for a run by the effective user `user` (the output tree's).
void open_preserve_state(preserve_state* p, uid_t user);

#endif  // VEXT_DISK_PRESERVE_STATE_H_
