// What a forked child and the tests around it share: the ordinary user a
// child switches to, and the status it ends with.
#ifndef VEXT_TESTS_SUPPORT_CHILD_PROCESS_H_
#define VEXT_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

struct user_ids {
  uid_t uid;
  gid_t gid;
};

// nobody's, or 65534 where the system has no such user.
user_ids ordinary_user();

// In a child: becomes `user`, with no supplementary groups. False when a
// step fails.
bool switch_to_user(const user_ids& user);

// Waits for `child`: its exit status, or 128 + the signal that ended it;
// -1 when it cannot be waited for.
int wait_for_status(pid_t child);

#endif  // VEXT_TESTS_SUPPORT_CHILD_PROCESS_H_
