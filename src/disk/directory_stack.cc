/*
 * Defers directory modes and times until the walk has moved on, then applies them from the deepest
 * directory outwards. hold_directory adds at the top of the stack and hold_mode_between slips a
 * level in among those held, while leave_directories and close_directory_stack both end in
 * leave_from, which applies and drops slots. The slots share one path string and differ in how
 * much of it they cover, so directories off the new path must be left before hold_directory is
 * called.
 */
#include "disk/directory_stack.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "disk/made_objects.h"
#include "disk/paths.h"
#include "disk/tree_messages.h"

namespace {

// Descriptors kept back for everything else a run holds open at once: the
// standard streams, the latest entry's directory, a file being written,
// the steps of a path being walked, a private directory and its node.
const rlim_t descriptors_kept_back = 12;
const int most_held = 8;

// O_PATH needs no read permission on the directory, and O_DIRECTORY with O_NOFOLLOW makes a
// symbolic link fail to open rather than be entered.
const int step_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void close_fd(int fd) {
  if (fd >= 0) close(fd);
}

// The directory of slot `index`, reached from the nearest slot before it
// that holds its descriptor (else from where the run started, or the root
// for an absolute path) one component at a time, never through a link.
// -1 unless what it reaches is still the directory that was held.
int reach_slot(const directory_stack& stack, int index) {
  const directory_slot& wanted = stack.slots[index];
  int from = index - 1;
  while (from >= 0 && stack.slots[from].fd < 0) --from;
  path_component c;
  int fd;
  if (from >= 0) {
    fd = fcntl(stack.slots[from].fd, F_DUPFD_CLOEXEC, 0);
    // Continues after the part already covered: for slots a, a/b and a/b/c with only the first
    // held, reaching the last opens b and then c.
    c.end = stack.slots[from].length;
  } else {
    fd = open(stack.path[0] == '/' ? "/" : ".", step_flags);
  }
  if (fd < 0) return -1;
  char name[entry_path_size];
  while (next_component(stack.path, wanted.length, &c)) {
    copy_component(stack.path, c, name);
    const int next = openat(fd, name, step_flags);
    close(fd);
    if (next < 0) return -1;
    fd = next;
  }
  struct stat info;
  if (fstat(fd, &info) == 0 && info.st_dev == wanted.device && info.st_ino == wanted.inode)
    return fd;
  close(fd);
  return -1;
}

void apply_mode(const run_output& output, directory_stack* stack, int index) {
  const directory_slot& slot = stack->slots[index];
  const int fd = slot.fd >= 0 ? slot.fd : reach_slot(*stack, index);
  struct stat info;
  if (fd < 0 || !change_mode(fd, slot.mode.bits)) {
    report_mode_unchanged(output, stack->path, slot.length, slot.mode.shown);
  } else if (!stack->closed_any && fstat(fd, &info) == 0) {
    stack->closed_any = true;
    stack->closed_device = info.st_dev;
    stack->closed_since = info.st_ctim;
  }
  // Only a descriptor reached just now is closed; a held one still serves apply_time and is a
  // starting point for deeper slots until leave_from closes it.
  if (slot.fd < 0) close_fd(fd);
}

void apply_time(const run_output& output, directory_stack* stack, int index) {
  const directory_slot& slot = stack->slots[index];
  const int fd = slot.fd >= 0 ? slot.fd : reach_slot(*stack, index);
  if (fd < 0 || !change_time(fd, slot.mtime))
    report_time_unchanged(output, stack->path, slot.length);
  if (slot.fd < 0) close_fd(fd);
}

// Applies, innermost first, the modes and then the times of every slot
// from `first` up, and drops them.
void leave_from(const run_output& output, directory_stack* stack, int first) {
  // An outer mode may take away the search permission needed to reach an inner directory by path,
  // so the inner ones go first.
  for (int i = stack->count - 1; i >= first; --i)
    if (stack->slots[i].has_mode) apply_mode(output, stack, i);
  for (int i = stack->count - 1; i >= first; --i)
    if (stack->slots[i].has_time) apply_time(output, stack, i);
  for (int i = stack->count - 1; i >= first; --i) {
    if (stack->slots[i].fd >= 0) {
      close(stack->slots[i].fd);
      --stack->held_count;
    }
  }
  stack->count = first;
}

// A result of -1, whether the budget is spent or the duplication fails, is no error: the slot is
// reached by path when it is left.
int held_copy(directory_stack* stack, int fd) {
  if (stack->held_count >= stack->max_held) return -1;
  const int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (held >= 0) ++stack->held_count;
  return held;
}

}  // namespace

void open_directory_stack(directory_stack* stack) {
  struct rlimit limit;
  rlim_t budget = most_held;
  // A soft limit of 16 leaves a budget of 4, while 1024 gives 1012, cut to 8 below. Comparing
  // before subtracting keeps the unsigned value from wrapping when the limit is under 12.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    budget = limit.rlim_cur > descriptors_kept_back ? limit.rlim_cur - descriptors_kept_back : 0;
  stack->max_held = budget < static_cast<rlim_t>(most_held) ? static_cast<int>(budget) : most_held;
}

void leave_directories(const run_output& output, directory_stack* stack, const char* path) {
  int keep = 0;
  while (keep < stack->count) {
    const size_t length = static_cast<size_t>(stack->slots[keep].length);
    // The '/' test keeps a/bc from counting as inside a/b. A path equal to a slot's own, with no
    // slash after it, leaves that slot too.
    if (strncmp(path, stack->path, length) != 0 || path[length] != '/') break;
    ++keep;
  }
  if (keep < stack->count) leave_from(output, stack, keep);
}

void close_directory_stack(const run_output& output, directory_stack* stack) {
  leave_from(output, stack, 0);
}

void hold_directory(const run_output& output, directory_stack* stack, int fd, const char* path,
                    int length, const directory_mode* mode, const entry_time* mtime) {
  struct stat info;
  if (stack->count == directory_stack::max_levels || fstat(fd, &info) != 0) {
    if (mode != nullptr && !change_mode(fd, mode->bits))
      report_mode_unchanged(output, path, length, mode->shown);
    if (mtime != nullptr && !change_time(fd, *mtime)) report_time_unchanged(output, path, length);
    return;
  }
  directory_slot* top = stack->count > 0 ? &stack->slots[stack->count - 1] : nullptr;
  directory_slot* slot = top;
  // The same directory held twice running shares one slot, so a mode from one call and a time from
  // another end up together; a null argument keeps the earlier value.
  if (top == nullptr || top->length != length || top->device != info.st_dev ||
      top->inode != info.st_ino) {
    // Every slot holds `path`, so it stays a prefix.
    memcpy(stack->path, path, static_cast<size_t>(length));
    stack->path[length] = '\0';
    slot = &stack->slots[stack->count++];
    *slot = {held_copy(stack, fd), length, info.st_dev, info.st_ino, false, {}, false, {}};
  }
  if (mode != nullptr) {
    slot->has_mode = true;
    slot->mode = *mode;
  }
  if (mtime != nullptr) {
    slot->has_time = true;
    slot->mtime = *mtime;
  }
}

bool hold_mode_between(directory_stack* stack, int fd, const char* path, int length,
                       unsigned bits, const struct stat& info) {
  // Slots are ordered by length: with lengths 1 and 5 held, a new 3 gets index 1 and the 5 moves
  // up to index 2.
  int index = stack->count;
  while (index > 0 && stack->slots[index - 1].length > length) --index;
  if (index > 0 && stack->slots[index - 1].length == length) {
    directory_slot* slot = &stack->slots[index - 1];
    if (!slot->has_mode) {
      slot->has_mode = true;
      slot->mode = {bits, bits};
    }
    return true;
  }
  if (stack->count == directory_stack::max_levels) return false;
  // Only a new deepest level lengthens the shared path; otherwise a longer slot already covers
  // these bytes.
  if (index == stack->count) {
    memcpy(stack->path, path, static_cast<size_t>(length));
    stack->path[length] = '\0';
  }
  directory_slot* slot = &stack->slots[index];
  memmove(slot + 1, slot, static_cast<size_t>(stack->count - index) * sizeof *slot);
  *slot = {held_copy(stack, fd), length, info.st_dev, info.st_ino, true, {bits, bits}, false, {}};
  ++stack->count;
  return true;
}
