/*
 * Readies the owner lookups, and resets the hard link's target directory so repeated drops close
 * it once.
 */
#include "disk/preserve_state.h"

#include <fcntl.h>
#include <unistd.h>

void open_preserve_state(preserve_state* p, uid_t user) {
  open_attributes(&p->attributes, user);
}

void drop_link_target_dir(preserve_state* p) {
  if (p->target_dir_fd >= 0) close(p->target_dir_fd);
  p->target_dir_fd = -1;
  p->target_dir_error = 0;
}
