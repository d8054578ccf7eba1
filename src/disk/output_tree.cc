#include "disk/output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__linux__) && defined(__has_include)
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#endif

#include "disk/made_objects.h"
#include "disk/paths.h"
#include "disk/tree_messages.h"

namespace {

const mode_t created_dir_mode = 0755;
const mode_t owner_only_dir_mode = 0700;
const unsigned owner_write_and_search = 0300;

// Directories are opened only to be looked into, so that one whose mode
// lets its owner search it but not read it can still be entered.
#ifdef O_PATH
const int lookup_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
const int lookup_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A descriptor whose mode can be changed. O_NOFOLLOW: never through a link.
const int changeable_dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A regular file is always made new: O_EXCL never opens what stands at the
// name, be it a link, a FIFO or a file with a name elsewhere.
const int create_file_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// A name that keeps coming back after each removal is not fought for ever.
const int max_file_attempts = 8;

// AT_FDCWD, which the tree uses for the current directory, is negative.
void close_fd(int fd) {
  if (fd >= 0) close(fd);
}

bool is_symlink_at(int at, const char* name) {
  struct stat info;
  return fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

void forget_known_dir(output_tree* tree) {
  close_fd(tree->known_fd);
  tree->known_fd = -1;
  tree->known_length = -1;
  tree->known_looked_up = false;
}

void remember_known_dir(output_tree* tree, const char* dir, int length, int fd) {
  if (tree->known_dir != dir) memcpy(tree->known_dir, dir, static_cast<size_t>(length));
  tree->known_dir[length] = '\0';
  tree->known_length = length;
  tree->known_fd = fd;
}

// Opens the directory `dir` beneath the current one without passing through
// a link, in one call. -1 with errno when it cannot; ENOSYS when there is no
// such call.
int open_dir_beneath(const char* dir) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(lookup_flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, dir, &how, sizeof how));
#else
  (void)dir;
  errno = ENOSYS;
  return -1;
#endif
}

// Errors that say the kernel, or a filter in front of it, does not offer
// openat2 as asked.
bool lacks_openat2(int error) {
  return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG;
}

struct walk_result {
  place_status status;
  int fd;
};

// Where the prefix of `dir` that cannot be made ends when the component
// ending at `end` is no directory: with the next component that names one,
// "." and empty ones passed over.
int blocked_prefix_end(const char* dir, int end, int length) {
  int next_end = end;
  for (bool named = false; !named && next_end < length;) {
    const int next_begin = ++next_end;
    while (next_end < length && dir[next_end] != '/') ++next_end;
    named = next_end - next_begin > 1 || (next_end - next_begin == 1 && dir[next_begin] != '.');
  }
  return next_end;
}

// The step of every walk through a directory part: opens the component
// `name` inside `at`. A symbolic link there is never gone through when it
// is one of the run's (-p), nor under -l at all; any other is followed.
// Without a verdict, status `unavailable` with errno from the open.
walk_result step_into(const output_tree& tree, int at, const char* name) {
  if (tree.local_only && strcmp(name, "..") == 0) return {place_status::rejected, -1};
  if (tree.links != nullptr && tree.links->any) {
    struct stat info;
    if (fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
      if (is_made_link(*tree.links, info)) return {place_status::through_made_link, -1};
      if (tree.local_only) return {place_status::rejected, -1};
    }
  }
  const int next = openat(at, name, lookup_flags | (tree.local_only ? O_NOFOLLOW : 0));
  if (next >= 0) return {place_status::found, next};
  return {place_status::unavailable, -1};
}

// One step of a walk that makes what is missing: the component `name` of
// `dir`, which ends at `end`, inside `at`, made with mode 0755 when it is
// missing.
walk_result make_component(const run_output& output, const output_tree& tree, int at,
                           const char* name, const char* dir, int end, int length) {
  walk_result step = step_into(tree, at, name);
  if (step.status != place_status::unavailable) return step;
  int error = errno;
  if (error == ENOENT) {
    if (mkdirat(at, name, created_dir_mode) == 0 || errno == EEXIST) {
      step = step_into(tree, at, name);
      if (step.status != place_status::unavailable) return step;
    }
    error = errno;
    if (tree.local_only && !is_machine_failure(error) && is_symlink_at(at, name))
      return {place_status::rejected, -1};
    report_cannot_create_dir(output, dir, end, error);
    return {place_status::failed, -1};
  }
  if (is_machine_failure(error)) {
    report_cannot_create_dir(output, dir, end, error);
    return {place_status::failed, -1};
  }
  if (tree.local_only && is_symlink_at(at, name)) return {place_status::rejected, -1};
  if (end == length) return {place_status::unavailable, -1};
  report_cannot_create_dir(output, dir, blocked_prefix_end(dir, end, length), error);
  return {place_status::failed, -1};
}

// Goes through `dir` (`length` bytes) one component at a time from the
// current directory, or from the root for an absolute path. With `output`,
// each missing one is made with mode 0755 and, as the path-based steps
// did, a component that exists but is no directory is reported at the
// prefix after it, or makes the place unavailable when it is the last.
// Without, nothing is made or printed: what cannot be gone through makes
// it unavailable.
walk_result walk_dir(const run_output* output, const output_tree& tree, const char* dir,
                     int length) {
  int at = AT_FDCWD;
  if (dir[0] == '/') {
    if (tree.local_only) return {place_status::rejected, -1};
    at = open("/", lookup_flags);
    if (at < 0) {
      if (output == nullptr) return {place_status::unavailable, -1};
      report_cannot_create_dir(*output, "/", 1, errno);
      return {place_status::failed, -1};
    }
  }
  char name[entry_path_size];
  for (path_component c; next_component(dir, length, &c);) {
    copy_component(dir, c, name);
    const walk_result step = output != nullptr
                                 ? make_component(*output, tree, at, name, dir, c.end, length)
                                 : step_into(tree, at, name);
    close_fd(at);
    if (step.status != place_status::found) return step;
    at = step.fd;
  }
  return {place_status::found, at};
}

void reopen_closed_dirs_on(output_tree* tree, const char* dir, int length);

// Opens the directory part `dir` (`length` bytes, NUL after), making what
// is missing when there is `output` (walk_dir), the common case, a
// directory that exists, in one call.
walk_result open_dir_part(const run_output* output, output_tree* tree, const char* dir,
                          int length) {
  const bool own_links = tree->links != nullptr && tree->links->any;
  int fd = -1;
  if (!tree->local_only) {
    // Links are followed, but not the run's own: with them, step by step.
    if (!own_links) fd = openat(AT_FDCWD, dir, lookup_flags);
  } else if (tree->try_openat2) {
    fd = open_dir_beneath(dir);
    // Through a link: the steps tell whether it is one of the run's.
    if (fd < 0 && errno == ELOOP && !own_links) return {place_status::rejected, -1};
    if (fd < 0 && lacks_openat2(errno)) tree->try_openat2 = false;
  }
  if (fd >= 0) return {place_status::found, fd};
  if (output != nullptr) reopen_closed_dirs_on(tree, dir, length);
  return walk_dir(output, *tree, dir, length);
}

// The text of the directory part `path`[0..length) in `to`: "/" for the
// root of "/x". Returns its length.
int dir_part_text(const char* path, int length, char* to) {
  memcpy(to, path, static_cast<size_t>(length));
  to[length] = '\0';
  if (length > 0) return length;
  to[0] = '/';
  to[1] = '\0';
  return 1;
}

bool is_known(const output_tree& tree, const char* path, int length) {
  return length == tree.known_length &&
         memcmp(tree.known_dir, path, static_cast<size_t>(length)) == 0;
}

// Resolves the directory part `path`[0..length) into tree->known_dir and
// known_fd, making what is missing when there is `output`.
place_status resolve_dir(const run_output* output, output_tree* tree, const char* path,
                         int length) {
  if (is_known(*tree, path, length)) return place_status::found;
  forget_known_dir(tree);
  const walk_result opened =
      open_dir_part(output, tree, tree->known_dir,
                    dir_part_text(path, length, tree->known_dir));
  if (opened.status != place_status::found) return opened.status;
  remember_known_dir(tree, path, length, opened.fd);
  return place_status::found;
}

// Whether `info` is of a directory that this run closed to its owner, the
// user running it, by applying its mode: one changed since the first it
// closed, on that one's device. One that was closed before is left so.
bool closed_by_run(const output_tree& tree, const struct stat& info) {
  const directory_stack& stack = tree.directories;
  if (!S_ISDIR(info.st_mode) || info.st_uid != tree.user || info.st_dev != stack.closed_device)
    return false;
  if ((info.st_mode & owner_write_and_search) == owner_write_and_search) return false;
  const timespec& changed = info.st_ctim;
  return changed.tv_sec > stack.closed_since.tv_sec ||
         (changed.tv_sec == stack.closed_since.tv_sec &&
          changed.tv_nsec >= stack.closed_since.tv_nsec);
}

// An archive listed breadth-first comes back to directories whose modes it
// has applied. Such a directory, `fd`, named by `path`[0..length), is opened
// up to its owner and its mode held back once more, in its place among the
// pending ones: all hold the entry being extracted.
void reopen_closed_dir(output_tree* tree, int fd, const char* path, int length) {
  if (tree->user == 0 || !tree->directories.closed_any || length <= 0) return;
  struct stat info;
  if (fstat(fd, &info) != 0 || !closed_by_run(*tree, info)) return;
  const unsigned mode = info.st_mode & 07777;
  if (hold_mode_between(&tree->directories, fd, path, length, mode, info))
    change_mode(fd, mode | 0700);
}

// Reopens, outermost first, the directories on the way to `dir` (`length`
// bytes) that this run closed, so that the walk can go through them and
// make what is missing.
void reopen_closed_dirs_on(output_tree* tree, const char* dir, int length) {
  if (tree->user == 0 || !tree->directories.closed_any) return;
  const int flags = lookup_flags | (tree->local_only ? O_NOFOLLOW : 0);
  int at = AT_FDCWD;
  if (dir[0] == '/') {
    at = open("/", lookup_flags);
    if (at < 0) return;
  }
  char name[entry_path_size];
  for (path_component c; next_component(dir, length, &c);) {
    copy_component(dir, c, name);
    const int next = openat(at, name, flags);
    close_fd(at);
    if (next < 0) return;
    reopen_closed_dir(tree, next, dir, c.end);
    at = next;
  }
  close_fd(at);
}

}  // namespace

void open_output_tree(output_tree* tree, bool local_only, bool exact_modes) {
  tree->local_only = local_only;
  tree->exact_modes = exact_modes;
  const mode_t mask = umask(0);
  umask(mask);
  tree->umask_bits = mask;
  tree->user = effective_user();
  open_directory_stack(&tree->directories);
}

void close_output_tree(const run_output& output, output_tree* tree) {
  close_directory_stack(output, &tree->directories);
  forget_known_dir(tree);
}

void leave_directories_for(const run_output& output, output_tree* tree, const char* path) {
  // A directory whose mode is applied is looked up afresh by the next entry
  // inside it, which then opens it up.
  const directory_stack& stack = tree->directories;
  for (int i = stack.count - 1; i >= 0; --i) {
    const directory_slot& slot = stack.slots[i];
    const size_t length = static_cast<size_t>(slot.length);
    if (strncmp(path, stack.path, length) == 0 && path[length] == '/') break;
    if (slot.has_mode && tree->known_length == slot.length &&
        memcmp(tree->known_dir, stack.path, length) == 0)
      forget_known_dir(tree);
  }
  leave_directories(output, &tree->directories, path);
}

place find_place(const run_output& output, output_tree* tree, const char* path) {
  const final_name last = find_final_name(path);
  const char* name = path + last.begin;
  if (path[last.end] != '\0') {  // "d/" or "d//": the name without them
    const size_t name_length = static_cast<size_t>(last.end - last.begin);
    memcpy(tree->name, name, name_length);
    tree->name[name_length] = '\0';
    name = tree->name;
  }
  // "x//y" and "x/./y" are in x, as "x/y" is: one directory, one verdict.
  const int dir_length = trimmed_dir_length(path, last.begin - 1);
  if (dir_length < 0) return {place_status::found, AT_FDCWD, name};
  // One only looked up for this entry is opened up here, as one walked to.
  const bool known = is_known(*tree, path, dir_length) && !tree->known_looked_up;
  tree->known_looked_up = false;
  place_status status = resolve_dir(&output, tree, path, dir_length);
  if (status != place_status::found) return {status, -1, name};
  if (!known) reopen_closed_dir(tree, tree->known_fd, path, dir_length);
  return {status, tree->known_fd, name};
}

place_status look_up_dir_part(output_tree* tree, const char* path) {
  const final_name last = find_final_name(path);
  const int dir_length = trimmed_dir_length(path, last.begin - 1);
  if (dir_length < 0) return place_status::found;
  const bool known = is_known(*tree, path, dir_length);
  const place_status status = resolve_dir(nullptr, tree, path, dir_length);
  if (status == place_status::found && !known) tree->known_looked_up = true;
  return status;
}

int open_existing_dir_of(output_tree* tree, const char* path, place_status* status) {
  const final_name last = find_final_name(path);
  const int dir_length = trimmed_dir_length(path, last.begin - 1);
  *status = place_status::found;
  if (dir_length < 0) return AT_FDCWD;
  char* dir = tree->other_dir;
  const walk_result opened = open_dir_part(nullptr, tree, dir, dir_part_text(path, dir_length, dir));
  *status = opened.status;
  return opened.fd;
}

void forget_looked_up_dirs(output_tree* tree) { forget_known_dir(tree); }

unsigned mode_to_set(const output_tree& tree, unsigned permissions) {
  return tree.user == 0 || tree.exact_modes ? permissions : permissions & ~tree.umask_bits;
}

int open_regular_file(output_tree* tree, const place& where, unsigned permissions,
                      bool* mode_set) {
  const unsigned mode = mode_to_set(*tree, permissions);
  for (int attempt = 0; attempt < max_file_attempts; ++attempt) {
    const int fd = openat(where.dir_fd, where.name, create_file_flags, mode);
    if (fd >= 0) {
      *mode_set = (mode & ~tree->umask_bits) == mode;
      return fd;
    }
    // What stands at the name is removed, never rewritten: a file found
    // there with one link may, by the time it is opened, be another one
    // linked in from outside, its other name gone again by the time it is
    // looked at.
    if (errno != EEXIST || unlinkat(where.dir_fd, where.name, 0) != 0) return -1;
  }
  return -1;
}

made_directory make_directory(const run_output& output, output_tree* tree, const place& where,
                              const char* path, unsigned permissions) {
  // A mode held back here makes `path` the stack's path, which every slot
  // must hold. None that does not is where.dir_fd, and after the caller's
  // own leaving for this entry there is none.
  leave_directories_for(output, tree, path);
  const int name_end = find_final_name(path).end;
  if (where.name[0] == '\0') {  // the root, from "/": nothing to make or change
    report_mode_unchanged(output, path, name_end > 0 ? name_end : 1, permissions);
    return {true, -1, false, false};
  }
  const unsigned mode = mode_to_set(*tree, permissions);
  const bool held_back = (mode & owner_write_and_search) != owner_write_and_search;
  // Made with its final mode when the umask leaves it whole and nothing
  // follows: no chmod, and nothing to check.
  const bool final_at_once = !held_back && !tree->exact_modes && (mode & ~0777u) == 0 &&
                             (mode & ~tree->umask_bits) == mode;
  const bool made =
      mkdirat(where.dir_fd, where.name,
              final_at_once ? static_cast<mode_t>(mode) : owner_only_dir_mode) == 0;
  if (!made && errno != EEXIST)
    return {report_cannot_create_dir(output, path, name_end, errno), -1, false, false};

  int fd;
  if (made && final_at_once) {
    fd = openat(where.dir_fd, where.name, lookup_flags | O_NOFOLLOW);
  } else {
    fd = made ? open_made_directory(where.dir_fd, where.name, tree->user)
              : openat(where.dir_fd, where.name, changeable_dir_flags);
    if (fd < 0 && is_machine_failure(errno))
      return {report_cannot_create_dir(output, path, name_end, errno), -1, made, false};
    if (fd < 0) {  // a link, something else that stays as it is, or not the one made
      report_mode_unchanged(output, path, name_end, permissions);
      // A directory that stood there unreadable still gets what -p sets
      // through a descriptor that only looks at it.
      if (made || errno != EACCES) return {true, -1, made, made};
      fd = openat(where.dir_fd, where.name, lookup_flags | O_NOFOLLOW);
      if (fd >= 0) {
        forget_known_dir(tree);
        remember_known_dir(tree, path, name_end, fd);
      }
      return {true, fd, false, false};
    }
    if (held_back) {
      // Owner-only meanwhile, as one the run makes is from the start.
      if (!made) change_mode(fd, owner_only_dir_mode);
      const directory_mode held = {permissions, mode};
      hold_directory(output, &tree->directories, fd, path, name_end, &held, nullptr);
    } else if (fchmod(fd, mode) != 0) {
      report_mode_unchanged(output, path, name_end, permissions);
    }
  }
  // The entries that follow are most likely inside it.
  if (fd >= 0) {
    forget_known_dir(tree);
    remember_known_dir(tree, path, name_end, fd);
  }
  return {true, fd, made, false};
}
