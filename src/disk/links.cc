#include "disk/links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diagnostics.h"
#include "disk/link_rule.h"
#include "walk/extract.h"

namespace {

const int lookup_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// A name that keeps coming back after each removal is not fought for ever.
const int max_attempts = 8;

// The length of the directory part of `path`, trailing '/' ignored; -1
// when it has none.
int dir_part_length(const char* path) {
  int end = static_cast<int>(strlen(path));
  while (end > 0 && path[end - 1] == '/') --end;
  int slash = end - 1;
  while (slash >= 0 && path[slash] != '/') --slash;
  return slash;
}

// True when `name` in `dir` is a symbolic link whose target, as a hard
// link at `path` has it, is refused under -l: the same text, read from
// another directory (link_rule.h). A text too long to read whole is
// refused too.
bool linked_symlink_leaves(int dir, const char* name, const char* path) {
  char target[entry_path_size];
  const ssize_t length = readlinkat(dir, name, target, sizeof target);
  if (length < 0) return false;  // not a symbolic link, or nothing there
  return length == static_cast<ssize_t>(sizeof target) ||
         link_target_leaves(path, std::string_view(target, static_cast<size_t>(length)));
}

// Opens the directory holding a hard link's target, as an entry's would
// be reached but making nothing; *name is the target's final name, within
// `work`. -1 when there is none; AT_FDCWD when the target has no
// directory part.
int open_target_dir(const char* target, bool local_only, char* work, const char** name) {
  const int length = dir_part_length(target);
  int name_end = static_cast<int>(strlen(target));
  while (name_end > 0 && target[name_end - 1] == '/') --name_end;
  memcpy(work, target, static_cast<size_t>(name_end));
  work[name_end] = '\0';
  *name = work + length + 1;
  if (length < 0) return AT_FDCWD;
  if (length == 0) return open("/", lookup_flags);
  work[length] = '\0';
  if (!local_only) return open(work, lookup_flags);
  // Component by component, never through a link.
  int at = AT_FDCWD;
  for (char* component = work;;) {
    char* slash = strchr(component, '/');
    if (slash != nullptr) *slash = '\0';
    if (component[0] != '\0') {
      const int next = openat(at, component, lookup_flags | O_NOFOLLOW);
      if (at >= 0) close(at);
      if (next < 0) return -1;
      at = next;
    }
    if (slash == nullptr) return at;
    *slash = '/';
    component = slash + 1;
  }
}

// Makes something at `where` with make(), replacing whatever stands there
// but a directory, or the very file `same_as` (a hard link already made).
template <typename Make>
bool make_replacing(const place& where, Make make, const struct stat* same_as) {
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    if (make() == 0) return true;
    if (errno != EEXIST) return false;
    struct stat there;
    if (fstatat(where.dir_fd, where.name, &there, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(there.st_mode)) return false;
    if (same_as != nullptr && there.st_dev == same_as->st_dev && there.st_ino == same_as->st_ino)
      return true;
    if (unlinkat(where.dir_fd, where.name, 0) != 0) return false;
  }
  return false;
}

bool make_hard_link(preserve_state* p, const output_tree& tree, const entry& e,
                    const place& where) {
  const char* name = nullptr;
  const int dir = open_target_dir(e.link_target, tree.local_only, p->links.work, &name);
  if (dir == -1) return false;
  struct stat target;
  bool made = fstatat(dir, name, &target, AT_SYMLINK_NOFOLLOW) == 0;
  // Judged when the entry was looked at; a link swapped in since is not
  // let through.
  if (made && tree.local_only && S_ISLNK(target.st_mode) &&
      linked_symlink_leaves(dir, name, e.path)) {
    errno = 0;
    made = false;
  }
  made = made &&
         make_replacing(where, [&] { return linkat(dir, name, where.dir_fd, where.name, 0); },
                        &target);
  const int error = errno;
  if (dir >= 0) close(dir);
  errno = error;
  return made;
}

bool has_type(const struct stat& info, unsigned char type) {
  switch (type) {
    case '2': return S_ISLNK(info.st_mode);
    case '3': return S_ISCHR(info.st_mode);
    case '4': return S_ISBLK(info.st_mode);
    default: return S_ISFIFO(info.st_mode);
  }
}

// Restores what the node just made at `where` keeps of its own, once it
// is seen to be that node still: of its type, with no other name.
void restore_node(const run_output& output, preserve_state* p, const entry& e,
                  const place& where) {
  const int fd = openat(where.dir_fd, where.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  if (fstat(fd, &info) == 0 && has_type(info, e.type) && info.st_nlink == 1)
    restore_made_node(output, &p->attributes, fd, e);
  close(fd);
}

}  // namespace

void open_preserve_state(preserve_state* p, output_tree* tree) {
  tree->exact_modes = true;
  open_attributes(&p->attributes);
}

void close_preserve_state(const run_output& output, preserve_state* p) {
  close_attributes(output, &p->attributes);
}

bool refuse_linked_entry(const run_output& output, bool local_only, preserve_state* p,
                         const entry& e) {
  const char* leaves = "%s: link target leaves the current directory, entry skipped\n";
  const char* through = "%s: passes through a symbolic link, entry skipped\n";
  if (passes_through_made_link(&p->links, e.path, dir_part_length(e.path), local_only)) {
    print_diagnostic(output, through, e.path);
    return true;
  }
  if (e.type == '2' && local_only && link_target_leaves(e.path, e.link_target)) {
    print_diagnostic(output, leaves, e.path);
    return true;
  }
  if (e.type != '1') return false;
  if (local_only && is_non_local(e.link_target)) {
    print_diagnostic(output, leaves, e.path);
    return true;
  }
  if (passes_through_made_link(&p->links, e.link_target, dir_part_length(e.link_target),
                               local_only)) {
    print_diagnostic(output, through, e.path);
    return true;
  }
  // A hard link to a symbolic link, the run's or one that stood before,
  // is that link again at another depth.
  if (local_only) {
    const char* name = nullptr;
    const int dir = open_target_dir(e.link_target, true, p->links.work, &name);
    const bool refused = dir != -1 && linked_symlink_leaves(dir, name, e.path);
    if (dir >= 0) close(dir);
    if (refused) {
      print_diagnostic(output, leaves, e.path);
      return true;
    }
  }
  return false;
}

bool makes_linked_type(const preserve_state& p, unsigned char type) {
  switch (type) {
    case '1':
    case '2':
    case '6': return true;
    case '3':
    case '4': return p.attributes.as_root;
    default: return false;
  }
}

bool make_linked_entry(const run_output& output, preserve_state* p, const output_tree& tree,
                       const entry& e, const place& where) {
  const bool link = e.type == '1' || e.type == '2';
  const char* failure = link ? "cannot create link" : "cannot create special file";
  bool made = false;
  errno = 0;
  if (where.status == place_status::found) {
    const mode_t permissions = e.mode & 0777;
    switch (e.type) {
      case '1':
        made = make_hard_link(p, tree, e, where);
        break;
      case '2':
        made = make_replacing(
            where, [&] { return symlinkat(e.link_target, where.dir_fd, where.name); }, nullptr);
        break;
      case '6':
        made = make_replacing(
            where, [&] { return mkfifoat(where.dir_fd, where.name, permissions); }, nullptr);
        break;
      default: {
        const mode_t kind = e.type == '3' ? S_IFCHR : S_IFBLK;
        const dev_t device = makedev(e.device_major, e.device_minor);
        made = make_replacing(
            where, [&] { return mknodat(where.dir_fd, where.name, kind | permissions, device); },
            nullptr);
        break;
      }
    }
  }
  if (!made) {
    const int error = errno;
    if (is_machine_failure(error)) {
      print_diagnostic(output, "%s: %s: %s\n", e.path, failure, strerror(error));
      return false;
    }
    print_warning(output, "%s: %s\n", e.path, failure);
    return true;
  }
  if (e.type == '2')
    remember_made_link(&p->links, where.dir_fd, where.name);
  else
    forget_clear_dir(&p->links);
  // A hard link shares its target's inode, and all it has.
  if (e.type != '1') restore_node(output, p, e, where);
  return true;
}

void restore_made_directory(const run_output& output, preserve_state* p, int parent,
                            const char* name, const entry& e) {
  const int fd = openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  int length = static_cast<int>(strlen(e.path));
  while (length > 1 && e.path[length - 1] == '/') --length;
  restore_directory(output, &p->attributes, fd, e, length);
}
