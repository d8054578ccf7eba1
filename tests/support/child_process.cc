/*
 * Both sides of a fork are served here: the child takes its streams from files and gives up its
 * privileges, and the parent folds the wait status into one number.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

user_ids ordinary_user() {
  user_ids user{65534, 65534};
  if (const passwd* nobody = getpwnam("nobody")) {
    user.uid = nobody->pw_uid;
    user.gid = nobody->pw_gid;
  }
  return user;
}

bool switch_to_user(const user_ids& user) {
  // The user id goes last, because setgroups and setgid need the privilege that setuid gives up.
  return setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0;
}

bool take_standard_streams(const std::string& in, const std::string& out,
                           const std::string& err) {
  const int in_fd = open(in.c_str(), O_RDONLY);
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  return in_fd >= 0 && out_fd >= 0 && err_fd >= 0 && dup2(in_fd, 0) >= 0 &&
         dup2(out_fd, 1) >= 0 && dup2(err_fd, 2) >= 0;
}

int wait_for_status(pid_t child) {
  if (child < 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) != child)
    if (errno != EINTR) return -1;
  // A child killed by SIGKILL (9) yields 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
