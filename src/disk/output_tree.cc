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

#include "diagnostics.h"

namespace {

const mode_t created_dir_mode = 0755;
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

// The length of the directory part of `path`, trailing '/' ignored: the text
// before the last '/' that is followed by a name; -1 when there is none.
// *name_end is where the last component ends.
int split_last_component(const char* path, int* name_end) {
  int end = static_cast<int>(strlen(path));
  while (end > 0 && path[end - 1] == '/') --end;
  *name_end = end;
  int slash = end - 1;
  while (slash >= 0 && path[slash] != '/') --slash;
  return slash;
}

struct walk_result {
  place_status status;
  int fd;
};

// Copies the next non-empty component of dir[0..length) from *end on into
// `name` (entry_path_size bytes) and moves *end to where it ends: "a//b"
// and "/a" have no empty component. False when none is left.
bool next_component(const char* dir, int length, int* end, char* name) {
  int begin = *end;
  while (begin < length && dir[begin] == '/') ++begin;
  if (begin >= length) return false;
  int stop = begin;
  while (stop < length && dir[stop] != '/') ++stop;
  memcpy(name, dir + begin, static_cast<size_t>(stop - begin));
  name[stop - begin] = '\0';
  *end = stop;
  return true;
}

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

// One step of walk_dir: opens the component `name` of `dir`, which ends at
// `end`, inside `at`, making it with mode 0755 when it is missing.
walk_result open_component(const run_output& output, const output_tree& tree, int at,
                           const char* name, const char* dir, int end, int length) {
  if (tree.local_only && strcmp(name, "..") == 0) return {place_status::rejected, -1};
  const int flags = lookup_flags | (tree.local_only ? O_NOFOLLOW : 0);
  int next = openat(at, name, flags);
  if (next >= 0) return {place_status::found, next};
  int error = errno;
  if (error == ENOENT) {
    if (mkdirat(at, name, created_dir_mode) == 0 || errno == EEXIST) {
      next = openat(at, name, flags);
      if (next >= 0) return {place_status::found, next};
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
// current directory, or from the root for an absolute path, making each
// missing one with mode 0755. As the path-based steps did, a component that
// exists but is no directory is reported at the prefix after it, or makes
// the place unavailable when it is the last.
walk_result walk_dir(const run_output& output, const output_tree& tree, const char* dir,
                     int length) {
  int at = AT_FDCWD;
  if (dir[0] == '/') {
    if (tree.local_only) return {place_status::rejected, -1};
    at = open("/", lookup_flags);
    if (at < 0) {
      report_cannot_create_dir(output, "/", 1, errno);
      return {place_status::failed, -1};
    }
  }
  char name[entry_path_size];
  for (int end = 0; next_component(dir, length, &end, name);) {
    const walk_result step = open_component(output, tree, at, name, dir, end, length);
    close_fd(at);
    if (step.status != place_status::found) return step;
    at = step.fd;
  }
  return {place_status::found, at};
}

void reopen_closed_dirs_on(output_tree* tree, const char* dir, int length);

// Resolves the directory part `path`[0..length) into tree->known_dir and
// known_fd.
place_status resolve_dir(const run_output& output, output_tree* tree, const char* path,
                         int length) {
  if (length == tree->known_length &&
      memcmp(tree->known_dir, path, static_cast<size_t>(length)) == 0)
    return place_status::found;
  forget_known_dir(tree);
  char* dir = tree->known_dir;
  memcpy(dir, path, static_cast<size_t>(length));
  dir[length] = '\0';
  if (length == 0) {  // "/x": the directory part is the root
    dir[0] = '/';
    dir[1] = '\0';
  }
  const int text_length = length == 0 ? 1 : length;

  // The common case, a directory that exists, in one call.
  int fd = -1;
  if (!tree->local_only) {
    fd = openat(AT_FDCWD, dir, lookup_flags);
  } else if (tree->try_openat2) {
    fd = open_dir_beneath(dir);
    if (fd < 0 && errno == ELOOP) return place_status::rejected;
    if (fd < 0 && lacks_openat2(errno)) tree->try_openat2 = false;
  }
  if (fd < 0) {
    reopen_closed_dirs_on(tree, dir, text_length);
    walk_result walked = walk_dir(output, *tree, dir, text_length);
    if (walked.status != place_status::found) return walked.status;
    fd = walked.fd;
  }
  dir[length] = '\0';
  remember_known_dir(tree, dir, length, fd);
  return place_status::found;
}

// Changes the mode of the directory `fd`, which may be open only to be
// looked into: then through its /proc link, which names that very inode.
bool change_mode(int fd, unsigned mode) {
  if (fchmod(fd, mode) == 0) return true;
  if (errno != EBADF) return false;
  char link[32];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return chmod(link, mode) == 0;
}

// Opens the pending directory `index` again by name, from the nearest one
// before it that holds its descriptor, else from where the run started.
// -1 unless what stands there is still the directory that was held back.
int reach_pending(const output_tree& tree, int index) {
  const pending_mode& wanted = tree.pending[index];
  int from = index - 1;
  while (from >= 0 && tree.pending[from].fd < 0) --from;
  int at = AT_FDCWD;
  int begin = 0;
  if (from >= 0) {
    at = tree.pending[from].fd;
    begin = tree.pending[from].length;
    while (begin < wanted.length && tree.pending_path[begin] == '/') ++begin;
  }
  char rest[entry_path_size];
  const size_t rest_length = static_cast<size_t>(wanted.length - begin);
  memcpy(rest, tree.pending_path + begin, rest_length);
  rest[rest_length] = '\0';
  const int fd = openat(at, rest_length > 0 ? rest : ".", changeable_dir_flags);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) == 0 && info.st_dev == wanted.device && info.st_ino == wanted.inode)
    return fd;
  close(fd);
  return -1;
}

void apply_pending(const run_output& output, output_tree* tree) {
  const int index = tree->pending_count - 1;
  const pending_mode& top = tree->pending[index];
  const int fd = top.fd >= 0 ? top.fd : reach_pending(*tree, index);
  struct stat info;
  if (fd < 0 || fchmod(fd, mode_to_set(*tree, top.mode)) != 0) {
    report_mode_unchanged(output, tree->pending_path, top.length, top.mode);
  } else if (!tree->closed_any && fstat(fd, &info) == 0) {
    tree->closed_any = true;
    tree->closed_device = info.st_dev;
    tree->closed_since = info.st_ctim;
  }
  if (top.fd >= 0) --tree->held_count;
  close_fd(fd);
  // Looked up afresh by the next entry inside it, which then opens it up.
  if (tree->known_length == top.length &&
      memcmp(tree->known_dir, tree->pending_path, static_cast<size_t>(top.length)) == 0)
    forget_known_dir(tree);
  tree->pending_count = index;
}

// Holds back the mode of the directory `fd`, whose path is `path`[0..length).
// Applied at once when it cannot be held.
void hold_back_mode(const run_output& output, output_tree* tree, int fd, const char* path,
                    int length, unsigned mode) {
  struct stat info;
  if (tree->pending_count == output_tree::max_pending || fstat(fd, &info) != 0) {
    if (fchmod(fd, mode_to_set(*tree, mode)) != 0)
      report_mode_unchanged(output, path, length, mode);
    return;
  }
  // Without a descriptor to spare it is opened again when its mode is set.
  int held = -1;
  if (tree->held_count < output_tree::max_held) held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (held >= 0) ++tree->held_count;
  // Every directory still pending holds `path`, so it stays a prefix.
  memcpy(tree->pending_path, path, static_cast<size_t>(length));
  tree->pending_path[length] = '\0';
  tree->pending[tree->pending_count++] = {held, length, mode, info.st_dev, info.st_ino};
}

// Whether `info` is of a directory that this run closed to its owner, the
// user running it, by applying its mode: one changed since the first it
// closed, on that one's device. One that was closed before is left so.
bool closed_by_run(const output_tree& tree, const struct stat& info) {
  if (!S_ISDIR(info.st_mode) || info.st_uid != tree.user || info.st_dev != tree.closed_device)
    return false;
  if ((info.st_mode & owner_write_and_search) == owner_write_and_search) return false;
  const timespec& changed = info.st_ctim;
  return changed.tv_sec > tree.closed_since.tv_sec ||
         (changed.tv_sec == tree.closed_since.tv_sec &&
          changed.tv_nsec >= tree.closed_since.tv_nsec);
}

// An archive listed breadth-first comes back to directories whose modes it
// has applied. Such a directory, `fd`, named by `path`[0..length), is opened
// up to its owner and its mode held back once more, in its place among the
// pending ones: all hold the entry being extracted.
void reopen_closed_dir(output_tree* tree, int fd, const char* path, int length) {
  if (tree->user == 0 || !tree->closed_any || length <= 0) return;
  struct stat info;
  if (fstat(fd, &info) != 0 || !closed_by_run(*tree, info)) return;
  int index = tree->pending_count;
  while (index > 0 && tree->pending[index - 1].length >= length) --index;
  const bool pending = index < tree->pending_count && tree->pending[index].length == length;
  if (!pending && tree->pending_count == output_tree::max_pending) return;
  const unsigned mode = info.st_mode & 07777;
  if (!change_mode(fd, mode | 0700) || pending) return;  // a pending one keeps its mode

  int held = -1;
  if (tree->held_count < output_tree::max_held) held = openat(fd, ".", changeable_dir_flags);
  if (held >= 0) ++tree->held_count;
  pending_mode* slot = &tree->pending[index];
  memmove(slot + 1, slot, static_cast<size_t>(tree->pending_count - index) * sizeof *slot);
  if (index == tree->pending_count) {
    memcpy(tree->pending_path, path, static_cast<size_t>(length));
    tree->pending_path[length] = '\0';
  }
  *slot = {held, length, mode, info.st_dev, info.st_ino};
  ++tree->pending_count;
}

// Reopens, outermost first, the directories on the way to `dir` (`length`
// bytes) that this run closed, so that the walk can go through them and
// make what is missing.
void reopen_closed_dirs_on(output_tree* tree, const char* dir, int length) {
  if (tree->user == 0 || !tree->closed_any) return;
  const int flags = lookup_flags | (tree->local_only ? O_NOFOLLOW : 0);
  int at = AT_FDCWD;
  if (dir[0] == '/') {
    at = open("/", lookup_flags);
    if (at < 0) return;
  }
  char name[entry_path_size];
  for (int end = 0; next_component(dir, length, &end, name);) {
    const int next = openat(at, name, flags);
    close_fd(at);
    if (next < 0) return;
    reopen_closed_dir(tree, next, dir, end);
    at = next;
  }
  close_fd(at);
}

}  // namespace

void open_output_tree(output_tree* tree, bool local_only) {
  tree->local_only = local_only;
  const mode_t mask = umask(0);
  umask(mask);
  tree->umask_bits = mask;
  tree->user = geteuid();
}

void close_output_tree(const run_output& output, output_tree* tree) {
  while (tree->pending_count > 0) apply_pending(output, tree);
  forget_known_dir(tree);
}

void settle_pending_modes(const run_output& output, output_tree* tree, const char* path) {
  while (tree->pending_count > 0) {
    const pending_mode& top = tree->pending[tree->pending_count - 1];
    const size_t length = static_cast<size_t>(top.length);
    if (strncmp(path, tree->pending_path, length) == 0 && path[length] == '/') return;
    apply_pending(output, tree);
  }
}

place find_place(const run_output& output, output_tree* tree, const char* path) {
  int name_end;
  int dir_length = split_last_component(path, &name_end);
  const char* name = path + dir_length + 1;
  if (path[name_end] != '\0') {  // "d/" or "d//": the name without them
    const size_t name_length = static_cast<size_t>(name_end - (dir_length + 1));
    memcpy(tree->name, name, name_length);
    tree->name[name_length] = '\0';
    name = tree->name;
  }
  // "x//y" and "x/./y" are in x, as "x/y" is: one directory, one verdict.
  while (dir_length >= 2 && (path[dir_length - 1] == '/' ||
                             (path[dir_length - 1] == '.' && path[dir_length - 2] == '/')))
    dir_length -= path[dir_length - 1] == '/' ? 1 : 2;
  if (dir_length < 0) return {place_status::found, AT_FDCWD, name};
  const bool known = dir_length == tree->known_length &&
                     memcmp(tree->known_dir, path, static_cast<size_t>(dir_length)) == 0;
  place_status status = resolve_dir(output, tree, path, dir_length);
  if (status != place_status::found) return {status, -1, name};
  if (!known) reopen_closed_dir(tree, tree->known_fd, path, dir_length);
  return {status, tree->known_fd, name};
}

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

bool make_directory(const run_output& output, output_tree* tree, const place& where,
                    const char* path, unsigned permissions) {
  // A mode held back here makes `path` the pending path, which every
  // pending directory must hold. None that does not is where.dir_fd, and
  // after the caller's own settling for this entry there is none.
  settle_pending_modes(output, tree, path);
  int name_end;
  split_last_component(path, &name_end);
  if (where.name[0] == '\0') {  // the root, from "/": nothing to make or change
    report_mode_unchanged(output, path, name_end > 0 ? name_end : 1, permissions);
    return true;
  }
  const unsigned mode = mode_to_set(*tree, permissions);
  const bool held_back = (mode & owner_write_and_search) != owner_write_and_search;
  // Made with its final mode when the umask leaves it whole: no chmod.
  const bool final_at_once =
      !held_back && (mode & ~0777u) == 0 && (mode & ~tree->umask_bits) == mode;
  bool made = mkdirat(where.dir_fd, where.name,
                      final_at_once ? static_cast<mode_t>(mode) : created_dir_mode) == 0;
  if (!made && errno != EEXIST) return report_cannot_create_dir(output, path, name_end, errno);

  int fd;
  if (made && final_at_once) {
    fd = openat(where.dir_fd, where.name, lookup_flags | O_NOFOLLOW);
  } else {
    fd = openat(where.dir_fd, where.name, changeable_dir_flags);
    if (fd < 0 && is_machine_failure(errno))
      return report_cannot_create_dir(output, path, name_end, errno);
    if (fd < 0) {  // a link, or something else that stays as it is
      report_mode_unchanged(output, path, name_end, permissions);
      return true;
    }
    if (held_back) {
      hold_back_mode(output, tree, fd, path, name_end, permissions);
      if (!made) reopen_closed_dir(tree, fd, path, name_end);  // listed again
    } else if (fchmod(fd, mode) != 0)
      report_mode_unchanged(output, path, name_end, permissions);
  }
  // The entries that follow are most likely inside it.
  if (fd >= 0) {
    forget_known_dir(tree);
    remember_known_dir(tree, path, name_end, fd);
  }
  return true;
}

bool is_machine_failure(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EROFS:
    case EIO:
      return true;
    default:
      return false;
  }
}

bool report_cannot_create_dir(const run_output& output, const char* path, int length,
                              int error) {
  if (is_machine_failure(error))
    print_diagnostic(output, "%.*s: cannot create directory: %s\n", length, path,
                     strerror(error));
  else
    print_diagnostic(output, "%.*s: cannot create directory\n", length, path);
  return false;
}

void report_mode_unchanged(const run_output& output, const char* path, int length,
                           unsigned permissions) {
  print_diagnostic(output, "%.*s: cannot change mode to %03o\n", length, path, permissions);
}

bool report_write_error(const run_output& output, const char* path) {
  print_diagnostic(output, "%s: write error\n", path);
  return false;
}
