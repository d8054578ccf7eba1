// Changes made through a descriptor of the very object the run made, and
// the checks that tell that a name still holds it. A name is only a way to
// find something: a neighbour who can write the directory may exchange two
// of the run's names at any time, so nothing the run sets goes through one.
//
// The descriptor may be open only to be looked at (O_PATH): the mode then
// goes through its /proc name, which stays that very inode whatever is done
// to its names meanwhile. Every function returns false with errno set when
// the change or the check fails.
#ifndef VEXT_DISK_MADE_OBJECTS_H_
#define VEXT_DISK_MADE_OBJECTS_H_

#include <sys/types.h>

#include "format/header.h"

// The effective user: root gets the archive's bits and owners exactly.
uid_t effective_user();

bool change_mode(int fd, unsigned mode);
bool change_owner(int fd, uid_t uid, gid_t gid);
bool change_time(int fd, const entry_time& mtime);  // the access time left as it is

// Opens the directory `name` in `at`, which the run has just made owner-only,
// without following a link, readable, and checks that it is that one: a
// directory of `user`'s that is still empty. Another empty directory of the
// run's is the only thing it can have been exchanged with, and harmless.
// -1 when the check fails (errno EEXIST, or the open's).
int open_made_directory(int at, const char* name, uid_t user);

#endif  // VEXT_DISK_MADE_OBJECTS_H_
