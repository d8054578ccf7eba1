#include "archive/output_tree.h"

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

// With the reason when the machine failed, as the creation's errno says.
bool report_cannot_create_dir(const run_state& state, const char* path, int length,
                              int error) {
  if (is_machine_failure(error))
    print_diagnostic(state, "%.*s: cannot create directory: %s\n", length, path,
                     strerror(error));
  else
    print_diagnostic(state, "%.*s: cannot create directory\n", length, path);
  return false;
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

// Goes through `dir` (`length` bytes, NUL-terminated, modified during the
// walk and restored) one component at a time from the current directory, or
// from the root for an absolute path, making each missing one with mode
// 0755. As the path-based steps did, a component that exists but is no
// directory is reported at the prefix after it, or makes the place
// unavailable when it is the last.
walk_result walk_dir(const run_state& state, const output_tree& tree, char* dir, int length) {
  const int nofollow = tree.local_only ? O_NOFOLLOW : 0;
  int at = AT_FDCWD;
  int begin = 0;
  if (dir[0] == '/') {
    if (tree.local_only) return {place_status::rejected, -1};
    at = open("/", lookup_flags);
    if (at < 0) {
      report_cannot_create_dir(state, "/", 1, errno);
      return {place_status::failed, -1};
    }
    begin = 1;
  }
  for (int end = begin; end <= length; ++end) {
    if (end < length && dir[end] != '/') continue;
    if (end == begin) {  // an empty component: "a//b"
      begin = end + 1;
      continue;
    }
    const char saved = dir[end];
    dir[end] = '\0';
    const char* component = dir + begin;
    place_status status = place_status::found;
    int next = -1;
    if (tree.local_only && strcmp(component, "..") == 0) {
      status = place_status::rejected;
    } else {
      next = openat(at, component, lookup_flags | nofollow);
      int error = next < 0 ? errno : 0;
      if (error == ENOENT) {
        if (mkdirat(at, component, created_dir_mode) != 0 && errno != EEXIST) {
          error = errno;
          status = place_status::failed;
        } else {
          next = openat(at, component, lookup_flags | nofollow);
          error = next < 0 ? errno : 0;
          if (next < 0) status = place_status::failed;
        }
        if (status == place_status::failed && tree.local_only && !is_machine_failure(error) &&
            is_symlink_at(at, component))
          status = place_status::rejected;
        if (status == place_status::failed) report_cannot_create_dir(state, dir, end, error);
      } else if (next < 0) {
        if (is_machine_failure(error)) {
          report_cannot_create_dir(state, dir, end, error);
          status = place_status::failed;
        } else if (tree.local_only && is_symlink_at(at, component)) {
          status = place_status::rejected;
        } else if (end == length) {
          status = place_status::unavailable;
        } else {
          // Whatever stands here is not a directory: the prefix that ends
          // with the next component naming a directory cannot be made.
          dir[end] = saved;
          int next_end = end;
          for (bool named = false; !named && next_end < length;) {
            const int next_begin = ++next_end;
            while (next_end < length && dir[next_end] != '/') ++next_end;
            named = next_end - next_begin > 1 ||
                    (next_end - next_begin == 1 && dir[next_begin] != '.');
          }
          report_cannot_create_dir(state, dir, next_end, error);
          status = place_status::failed;
        }
      }
    }
    dir[end] = saved;
    close_fd(at);
    if (status != place_status::found) return {status, -1};
    at = next;
    begin = end + 1;
  }
  return {place_status::found, at};
}

// Resolves the directory part `path`[0..length) into tree->known_dir and
// known_fd.
place_status resolve_dir(const run_state& state, output_tree* tree, const char* path,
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
    walk_result walked = walk_dir(state, *tree, dir, text_length);
    if (walked.status != place_status::found) return walked.status;
    fd = walked.fd;
  }
  dir[length] = '\0';
  remember_known_dir(tree, dir, length, fd);
  return place_status::found;
}

void apply_pending(const run_state& state, output_tree* tree) {
  const pending_mode& top = tree->pending[--tree->pending_count];
  if (fchmod(top.fd, mode_to_set(*tree, top.mode)) != 0)
    report_mode_unchanged(state, tree->pending_path, top.length, top.mode);
  close(top.fd);
}

// Holds back the mode of the directory `fd`, whose path is `path`[0..length).
// Applied at once when it cannot be held.
void hold_back_mode(const run_state& state, output_tree* tree, int fd, const char* path,
                    int length, unsigned mode) {
  int held = -1;
  if (tree->pending_count < output_tree::max_pending) held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (held < 0) {
    if (fchmod(fd, mode_to_set(*tree, mode)) != 0)
      report_mode_unchanged(state, path, length, mode);
    return;
  }
  // Every directory still pending holds `path`, so it stays a prefix.
  memcpy(tree->pending_path, path, static_cast<size_t>(length));
  tree->pending_path[length] = '\0';
  tree->pending[tree->pending_count++] = {held, length, mode};
}

}  // namespace

void open_output_tree(output_tree* tree, bool local_only) {
  tree->local_only = local_only;
  const mode_t mask = umask(0);
  umask(mask);
  tree->umask_bits = mask;
  tree->user = geteuid();
}

void close_output_tree(const run_state& state, output_tree* tree) {
  while (tree->pending_count > 0) apply_pending(state, tree);
  forget_known_dir(tree);
}

void settle_pending_modes(const run_state& state, output_tree* tree, const char* path) {
  while (tree->pending_count > 0) {
    const pending_mode& top = tree->pending[tree->pending_count - 1];
    const size_t length = static_cast<size_t>(top.length);
    if (strncmp(path, tree->pending_path, length) == 0 && path[length] == '/') return;
    apply_pending(state, tree);
  }
}

place find_place(const run_state& state, output_tree* tree, const char* path) {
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
  place_status status = resolve_dir(state, tree, path, dir_length);
  return {status, status == place_status::found ? tree->known_fd : -1, name};
}

unsigned mode_to_set(const output_tree& tree, unsigned permissions) {
  return tree.user == 0 ? permissions : permissions & ~tree.umask_bits;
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

bool make_directory(const run_state& state, output_tree* tree, const place& where,
                    const char* path, unsigned permissions) {
  int name_end;
  split_last_component(path, &name_end);
  if (where.name[0] == '\0') {  // the root, from "/": nothing to make or change
    report_mode_unchanged(state, path, name_end > 0 ? name_end : 1, permissions);
    return true;
  }
  const unsigned mode = mode_to_set(*tree, permissions);
  const bool held_back = (mode & owner_write_and_search) != owner_write_and_search;
  // Made with its final mode when the umask leaves it whole: no chmod.
  const bool final_at_once =
      !held_back && (mode & ~0777u) == 0 && (mode & ~tree->umask_bits) == mode;
  bool made = mkdirat(where.dir_fd, where.name,
                      final_at_once ? static_cast<mode_t>(mode) : created_dir_mode) == 0;
  if (!made && errno != EEXIST) return report_cannot_create_dir(state, path, name_end, errno);

  int fd;
  if (made && final_at_once) {
    fd = openat(where.dir_fd, where.name, lookup_flags | O_NOFOLLOW);
  } else {
    fd = openat(where.dir_fd, where.name, changeable_dir_flags);
    if (fd < 0 && is_machine_failure(errno))
      return report_cannot_create_dir(state, path, name_end, errno);
    if (fd < 0) {  // a link, or something else that stays as it is
      report_mode_unchanged(state, path, name_end, permissions);
      return true;
    }
    if (held_back)
      hold_back_mode(state, tree, fd, path, name_end, permissions);
    else if (fchmod(fd, mode) != 0)
      report_mode_unchanged(state, path, name_end, permissions);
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

void report_mode_unchanged(const run_state& state, const char* path, int length,
                           unsigned permissions) {
  print_diagnostic(state, "%.*s: cannot change mode to %03o\n", length, path, permissions);
}
