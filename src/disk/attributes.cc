/*
 * Gives extracted objects their owner, mode and modification time through open descriptors,
 * printing a line for whatever cannot be set and carrying on. Owners go through owner_to_set,
 * which sets none unless open_attributes was given user 0, and which prefers a looked-up name to
 * the numeric id. The latest user and group answers stay in attribute_state, so a run of entries
 * with the same owner costs one lookup of each. Directory times are handed to the directory stack.
 */
#include "disk/attributes.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "disk/made_objects.h"
#include "disk/tree_messages.h"

namespace {

// Looks `name` up through `lookup` (getpwnam_r or getgrnam_r's shape),
// remembering the latest answer in cached_name and cached_id.
template <typename Record, typename Lookup, typename IdOf>
uint32_t id_of_name(attribute_state* a, const char* name, char* cached_name,
                    uint32_t* cached_id, Lookup lookup, IdOf id_of) {
  // The cached name starts out empty, and owner_to_set passes no empty name, so the first name
  // cannot match by accident. An unknown name is remembered too, as no_id, and is not looked up
  // again while it stays the latest.
  if (strcmp(name, cached_name) == 0) return *cached_id;
  uint32_t id = no_id;
#ifndef VEXT_NUMERIC_OWNERS_ONLY
  Record record;
  Record* found = nullptr;
  // A lookup error, such as a record too big for the buffer, counts as an unknown name, and the
  // caller falls back on the numeric id.
  if (lookup(name, &record, a->lookup_buffer, sizeof a->lookup_buffer, &found) == 0 &&
      found != nullptr)
    id = id_of(*found);
#else
  (void)a;
  (void)lookup;
  (void)id_of;
#endif
  // Copies the full array, so `name` must have owner_name_size readable bytes, not just a
  // terminated string.
  memcpy(cached_name, name, owner_name_size);
  *cached_id = id;
  return id;
}

// The owner `e` is to be given; false when none is to be set.
bool owner_to_set(attribute_state* a, const entry& e, uint32_t* uid_out, uint32_t* gid_out) {
  if (!a->as_root) return false;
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
  *uid_out = uid;
  *gid_out = gid;
  return uid != no_id || gid != no_id;
}

void set_owner(const run_output& output, attribute_state* a, int fd, const entry& e) {
  uint32_t uid, gid;
  if (owner_to_set(a, e, &uid, &gid) && !change_owner(fd, uid, gid))
    report_owner_unchanged(output, e.path, uid, gid);
}

int path_length(const entry& e) { return static_cast<int>(strlen(e.path)); }

}  // namespace

void open_attributes(attribute_state* a, uid_t user) { a->as_root = user == 0; }

void restore_file(const run_output& output, attribute_state* a, int fd, const entry& e) {
  set_owner(output, a, fd, e);
  const unsigned mode = e.mode & 07777;
  if (fchmod(fd, mode) != 0) report_mode_unchanged(output, e.path, path_length(e), mode);
  if (!change_time(fd, e.mtime)) report_time_unchanged(output, e.path, path_length(e));
}

void restore_directory(const run_output& output, attribute_state* a,
                       directory_stack* directories, int fd, const entry& e, int length) {
  set_owner(output, a, fd, e);
  // The null mode leaves any mode already held for this directory as it is.
  hold_directory(output, directories, fd, e.path, length, nullptr, &e.mtime);
}

void restore_made_node(const run_output& output, attribute_state* a, int fd, const entry& e) {
  set_owner(output, a, fd, e);
  if (e.type != '2') {
    const unsigned mode = e.mode & 07777;
    // On an O_PATH descriptor fchmod fails with EBADF, so the call restore_file uses would not
    // work here.
    if (!change_mode(fd, mode)) report_mode_unchanged(output, e.path, path_length(e), mode);
  }
  if (!change_time(fd, e.mtime)) report_time_unchanged(output, e.path, path_length(e));
}

void report_not_restored(const run_output& output, attribute_state* a, const entry& e,
                         bool with_mode) {
  uint32_t uid, gid;
  if (owner_to_set(a, e, &uid, &gid)) report_owner_unchanged(output, e.path, uid, gid);
  if (with_mode) report_mode_unchanged(output, e.path, path_length(e), e.mode & 07777);
  report_time_unchanged(output, e.path, path_length(e));
}
