#include "disk/links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diagnostics.h"
#include "disk/made_objects.h"
#include "disk/paths.h"
#include "disk/tree_messages.h"

namespace {

// A name that keeps coming back after each removal is not fought for ever.
const int max_attempts = 8;

// True when `name` in `dir` is a symbolic link whose target is refused
// under -l for a hard link to it at `path`: the same text, read from
// another directory (paths.h). A text too long to read whole is refused.
bool linked_symlink_leaves(int dir, const char* name, const char* path) {
  char target[entry_path_size];
  const ssize_t length = readlinkat(dir, name, target, sizeof target);
  if (length < 0) return false;  // not a symbolic link, or nothing there
  if (length == static_cast<ssize_t>(sizeof target)) return true;
  target[length] = '\0';
  return link_target_leaves(path, target);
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

// The final name of the hard link `e`'s target, without the '/' that may
// end it, in p->links.work.
const char* link_target_name(preserve_state* p, const entry& e) {
  const final_name last = find_final_name(e.link_target);
  char* name = p->links.work;
  memcpy(name, e.link_target + last.begin, static_cast<size_t>(last.end - last.begin));
  name[last.end - last.begin] = '\0';
  return name;
}

// The hard link `e` at `where`, to the target whose directory
// refuse_linked_entry opened.
bool make_hard_link(preserve_state* p, const entry& e, const place& where) {
  const int dir = p->target_dir_fd;
  if (dir == -1) {
    errno = p->target_dir_error;
    return false;
  }
  const char* name = link_target_name(p, e);
  struct stat target;
  return fstatat(dir, name, &target, AT_SYMLINK_NOFOLLOW) == 0 &&
         make_replacing(where, [&] { return linkat(dir, name, where.dir_fd, where.name, 0); },
                        &target);
}

int make_node(int at, const char* name, const entry& e, mode_t permissions) {
  if (e.type == '6') return mkfifoat(at, name, permissions);
  const mode_t kind = e.type == '3' ? S_IFCHR : S_IFBLK;
  return mknodat(at, name, kind | permissions, makedev(e.device_major, e.device_minor));
}

// Makes an owner-only directory of the run's in `dir_fd`, named in `name`
// (private_name_size bytes), and opens it, checked (made_objects.h). -1
// with errno when there is none.
enum { private_name_size = 48 };
int make_private_dir(int dir_fd, uid_t user, char* name) {
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    snprintf(name, private_name_size, ".vext-node-%ld-%d", static_cast<long>(getpid()), attempt);
    if (mkdirat(dir_fd, name, 0700) == 0) return open_made_directory(dir_fd, name, user);
    if (errno != EEXIST) return -1;
  }
  return -1;
}

enum class node_made { made, failed, no_private_dir };

// Makes the FIFO or device `e` in a private directory beside its place,
// where no one else can reach it, gives it owner, mode and time through
// its descriptor, and renames it over whatever but a directory stands at
// its name.
node_made make_node_privately(const run_output& output, preserve_state* p, uid_t user,
                              const entry& e, const place& where) {
  struct stat there;
  if (fstatat(where.dir_fd, where.name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(there.st_mode)) {
    errno = EEXIST;  // a directory stays
    return node_made::failed;
  }
  char private_name[private_name_size];
  const int private_fd = make_private_dir(where.dir_fd, user, private_name);
  if (private_fd < 0) return is_machine_failure(errno) ? node_made::failed : node_made::no_private_dir;
  const char* node = "node";
  bool placed = false;
  if (make_node(private_fd, node, e, 0600) == 0) {
    const int fd = openat(private_fd, node, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      restore_made_node(output, &p->attributes, fd, e);
      close(fd);
    }
    placed = renameat(private_fd, node, where.dir_fd, where.name) == 0;
    if (!placed) {
      const int error = errno;
      unlinkat(private_fd, node, 0);
      errno = error;
    }
  }
  const int error = errno;
  close(private_fd);
  unlinkat(where.dir_fd, private_name, AT_REMOVEDIR);
  errno = error;
  return placed ? node_made::made : node_made::failed;
}

// Where no private directory can be made: the node at its name, with its
// permission bits at creation, and nothing set after.
bool make_node_in_place(const run_output& output, preserve_state* p, const output_tree& tree,
                        const entry& e, const place& where) {
  const mode_t permissions = e.mode & 0777;
  if (!make_replacing(where, [&] { return make_node(where.dir_fd, where.name, e, permissions); },
                      nullptr))
    return false;
  const bool exact = (e.mode & 07777) == (permissions & ~tree.umask_bits);
  report_not_restored(output, &p->attributes, e, !exact);
  return true;
}

// Remembers the symbolic link `e`, just made at `where`, as the run's own
// and gives it its owner and time, once it is seen to be that one: a link
// of the run's user, with no other name, holding e's target.
void take_made_link(const run_output& output, preserve_state* p, uid_t user, const entry& e,
                    const place& where) {
  const int fd = openat(where.dir_fd, where.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat info;
  const bool seen = fd >= 0 && fstat(fd, &info) == 0 && S_ISLNK(info.st_mode);
  remember_made_link(&p->links, seen ? &info : nullptr);
  char* target = p->links.work;
  ssize_t length = -1;
  if (seen && info.st_uid == user && info.st_nlink == 1)
    length = readlinkat(fd, "", target, entry_path_size);
  if (length >= 0 && length < entry_path_size &&
      memcmp(target, e.link_target, static_cast<size_t>(length)) == 0 &&
      e.link_target[length] == '\0')
    restore_made_node(output, &p->attributes, fd, e);
  else
    report_not_restored(output, &p->attributes, e, false);
  if (fd >= 0) close(fd);
}

}  // namespace

bool refuse_linked_entry(const run_output& output, preserve_state* p, output_tree* tree,
                         const entry& e) {
  const char* leaves = "%s: link target leaves the current directory, entry skipped\n";
  drop_link_target_dir(p);
  const bool local_only = tree->local_only;
  if (p->links.any && look_up_dir_part(tree, e.path) == place_status::through_made_link) {
    report_through_made_link(output, e.path);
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
  place_status status;
  p->target_dir_fd = open_existing_dir_of(tree, e.link_target, &status);
  p->target_dir_error = status == place_status::rejected ? ELOOP : errno;
  if (status == place_status::through_made_link) {
    report_through_made_link(output, e.path);
    return true;
  }
  // A hard link to a symbolic link, the run's or one that stood before,
  // is that link again at another depth.
  if (local_only && p->target_dir_fd != -1 &&
      linked_symlink_leaves(p->target_dir_fd, link_target_name(p, e), e.path)) {
    print_diagnostic(output, leaves, e.path);
    return true;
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

bool make_linked_entry(const run_output& output, preserve_state* p, output_tree* tree,
                       const entry& e, const place& where) {
  const bool link = e.type == '1' || e.type == '2';
  const char* failure = link ? "cannot create link" : "cannot create special file";
  bool made = false;
  errno = 0;
  if (where.status == place_status::found) {
    switch (e.type) {
      case '1':
        made = make_hard_link(p, e, where);
        break;
      case '2':
        made = make_replacing(
            where, [&] { return symlinkat(e.link_target, where.dir_fd, where.name); }, nullptr);
        break;
      default:
        switch (make_node_privately(output, p, tree->user, e, where)) {
          case node_made::made: made = true; break;
          case node_made::failed: break;
          case node_made::no_private_dir: made = make_node_in_place(output, p, *tree, e, where);
        }
        break;
    }
  }
  if (!made) {
    const int error = errno;
    drop_link_target_dir(p);
    if (is_machine_failure(error)) {
      print_diagnostic(output, "%s: %s: %s\n", e.path, failure, strerror(error));
      return false;
    }
    print_warning(output, "%s: %s\n", e.path, failure);
    return true;
  }
  drop_link_target_dir(p);
  if (e.type == '2') take_made_link(output, p, tree->user, e, where);
  // A link, or a hard link to one, may now stand at a component of the
  // directory part looked up last.
  if (p->links.any) forget_looked_up_dirs(tree);
  return true;
}

