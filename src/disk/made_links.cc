#include "disk/made_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

const int lookup_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

unsigned bit_of(const struct stat& info) {
  uint64_t h = static_cast<uint64_t>(info.st_dev) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(info.st_ino) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 31;
  return static_cast<unsigned>(h % made_links::bit_count);
}

bool changed_before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool is_made(const made_links& links, const struct stat& info) {
  if (links.unknown) return true;
  const unsigned bit = bit_of(info);
  if ((links.bits[bit / 64] >> (bit % 64) & 1) == 0) return false;
  return links.clock_stepped_back || !changed_before(info.st_ctim, links.first_change);
}

void close_dir(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

void remember_made_link(made_links* links, const struct stat* made) {
  const bool first = !links->any;
  links->any = true;
  forget_clear_dir(links);
  if (made == nullptr) {
    links->unknown = true;
    return;
  }
  const struct stat& info = *made;
  if (first)
    links->first_change = info.st_ctim;
  else if (changed_before(info.st_ctim, links->first_change))
    links->clock_stepped_back = true;
  const unsigned bit = bit_of(info);
  links->bits[bit / 64] |= uint64_t{1} << (bit % 64);
}

void forget_clear_dir(made_links* links) { links->clear_length = -1; }

bool passes_through_made_link(made_links* links, const char* path, int length,
                              bool local_only) {
  if (!links->any || length <= 0) return false;
  if (length == links->clear_length && memcmp(links->clear_dir, path, length) == 0)
    return false;
  char* dir = links->work;
  memcpy(dir, path, static_cast<size_t>(length));
  dir[length] = '\0';

  int at = AT_FDCWD;
  int begin = 0;
  if (dir[0] == '/') {
    at = open("/", lookup_flags);
    if (at < 0) return false;
    begin = 1;
  }
  bool through = false;
  for (int end = begin; end <= length; ++end) {
    if (end < length && dir[end] != '/') continue;
    dir[end] = '\0';
    const char* component = dir + begin;
    begin = end + 1;
    if (component[0] == '\0') continue;  // "a//b"
    struct stat info;
    if (fstatat(at, component, &info, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(info.st_mode)) {
      if (is_made(*links, info)) {
        through = true;
        break;
      }
      if (local_only) break;
    }
    const int next = openat(at, component, lookup_flags);
    if (next < 0) break;
    close_dir(at);
    at = next;
  }
  close_dir(at);
  if (!through) {
    memcpy(links->clear_dir, path, static_cast<size_t>(length));
    links->clear_length = length;
  }
  return through;
}
