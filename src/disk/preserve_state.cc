#include "disk/preserve_state.h"

void open_preserve_state(preserve_state* p, uid_t user) {
  open_attributes(&p->attributes, user);
}
