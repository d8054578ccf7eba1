#include "disk/attributes.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "disk/output_tree.h"
#include "diagnostics.h"

namespace {

// Looks `name` up through `lookup` (getpwnam_r or getgrnam_r's shape),
// remembering the latest answer in cached_name and cached_id.
template <typename Record, typename Lookup, typename IdOf>
uint32_t id_of_name(attribute_state* a, const char* name, char* cached_name,
                    uint32_t* cached_id, Lookup lookup, IdOf id_of) {
  if (strcmp(name, cached_name) == 0) return *cached_id;
  uint32_t id = no_id;
#ifndef VEXT_NUMERIC_OWNERS_ONLY
  Record record;
  Record* found = nullptr;
  if (lookup(name, &record, a->lookup_buffer, sizeof a->lookup_buffer, &found) == 0 &&
      found != nullptr)
    id = id_of(*found);
#else
  (void)a;
  (void)lookup;
  (void)id_of;
#endif
  memcpy(cached_name, name, owner_name_size);
  *cached_id = id;
  return id;
}

void set_owner(const run_output& output, attribute_state* a, int fd, const entry& e,
               bool empty_path) {
  if (!a->as_root) return;
  uint32_t uid = no_id;
  if (e.user_name[0] != '\0')
    uid = id_of_name<passwd>(a, e.user_name, a->user_name, &a->user_id, getpwnam_r,
                             [](const passwd& p) { return static_cast<uint32_t>(p.pw_uid); });
  if (uid == no_id) uid = e.uid;
  uint32_t gid = no_id;
  if (e.group_name[0] != '\0')
    gid = id_of_name<group>(a, e.group_name, a->group_name, &a->group_id, getgrnam_r,
                            [](const group& g) { return static_cast<uint32_t>(g.gr_gid); });
  if (gid == no_id) gid = e.gid;
  if (uid == no_id && gid == no_id) return;
  const int result = empty_path ? fchownat(fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW)
                                : fchown(fd, uid, gid);
  if (result != 0)
    print_diagnostic(output, "%s: cannot change owner to %lu:%lu\n", e.path,
                     static_cast<unsigned long>(uid), static_cast<unsigned long>(gid));
}

void report_time_unchanged(const run_output& output, const char* path, int length) {
  print_diagnostic(output, "%.*s: cannot change modification time\n", length, path);
}

// The access time is left as it is.
bool set_time(int fd, const entry_time& mtime, bool empty_path) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(mtime.seconds);
  times[1].tv_nsec = static_cast<long>(mtime.nanoseconds);
  return (empty_path ? utimensat(fd, "", times, AT_EMPTY_PATH) : futimens(fd, times)) == 0;
}

// The directory of a slot that holds no descriptor, opened again by its
// path; -1 when it is gone or another one stands there.
int reopen_directory(attribute_state* a, const directory_time& slot) {
  const char saved = a->path[slot.length];
  a->path[slot.length] = '\0';
  const int fd = open(a->path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  a->path[slot.length] = saved;
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || info.st_dev != slot.device ||
                  info.st_ino != slot.inode)) {
    close(fd);
    return -1;
  }
  return fd;
}

void set_held_time(const run_output& output, attribute_state* a) {
  const directory_time& top = a->levels[--a->level_count];
  int fd = top.fd;
  if (fd >= 0)
    --a->held_count;
  else
    fd = reopen_directory(a, top);
  if (fd < 0 || !set_time(fd, top.mtime, true)) report_time_unchanged(output, a->path, top.length);
  if (fd >= 0) close(fd);
}

// A descriptor opened O_PATH cannot be given a mode; its /proc name can,
// and it stays the very file whatever is done to its name meanwhile.
bool set_mode_through_proc(int fd, unsigned mode) {
  char name[32];
  snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return chmod(name, mode) == 0;
}

}  // namespace

void open_attributes(attribute_state* a) { a->as_root = geteuid() == 0; }

void close_attributes(const run_output& output, attribute_state* a) {
  while (a->level_count > 0) set_held_time(output, a);
}

void settle_directory_times(const run_output& output, attribute_state* a, const char* path) {
  while (a->level_count > 0) {
    const directory_time& top = a->levels[a->level_count - 1];
    const size_t length = static_cast<size_t>(top.length);
    if (strncmp(path, a->path, length) == 0 && path[length] == '/') return;
    set_held_time(output, a);
  }
}

void restore_file(const run_output& output, attribute_state* a, int fd, const entry& e) {
  set_owner(output, a, fd, e, false);
  const unsigned mode = e.mode & 07777;
  if (fchmod(fd, mode) != 0)
    report_mode_unchanged(output, e.path, static_cast<int>(strlen(e.path)), mode);
  if (!set_time(fd, e.mtime, false))
    report_time_unchanged(output, e.path, static_cast<int>(strlen(e.path)));
}

void restore_directory(const run_output& output, attribute_state* a, int fd, const entry& e,
                       int length) {
  set_owner(output, a, fd, e, true);
  if (a->level_count == attribute_state::max_levels) {
    if (!set_time(fd, e.mtime, true)) report_time_unchanged(output, e.path, length);
    close(fd);
    return;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    close(fd);
    return;
  }
  if (a->held_count < attribute_state::max_held) {
    ++a->held_count;
  } else {
    close(fd);
    fd = -1;
  }
  // Every directory still held holds this one, so it stays a prefix.
  memcpy(a->path, e.path, static_cast<size_t>(length));
  a->path[length] = '\0';
  a->levels[a->level_count++] = {fd, length, e.mtime, info.st_dev, info.st_ino};
}

void restore_made_node(const run_output& output, attribute_state* a, int fd, const entry& e) {
  set_owner(output, a, fd, e, true);
  const int length = static_cast<int>(strlen(e.path));
  if (e.type != '2') {
    const unsigned mode = e.mode & 07777;
    if (!set_mode_through_proc(fd, mode)) report_mode_unchanged(output, e.path, length, mode);
  }
  if (!set_time(fd, e.mtime, true)) report_time_unchanged(output, e.path, length);
}
