/*
 * Sets one bit per link, chosen by a hash of device and inode, and answers from that bit and the
 * change time; bits are never cleared.
 */
#include "disk/made_links.h"

namespace {

unsigned bit_of(const struct stat& info) {
  uint64_t h = static_cast<uint64_t>(info.st_dev) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(info.st_ino) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 31;
  return static_cast<unsigned>(h % made_links::bit_count);
}

bool changed_before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

bool is_made_link(const made_links& links, const struct stat& info) {
  if (links.unknown) return true;
  const unsigned bit = bit_of(info);
  // Bit 130, for example, is bit 2 of word 2. A clear bit proves that no remembered link has this
  // device and inode.
  if ((links.bits[bit / 64] >> (bit % 64) & 1) == 0) return false;
  return links.clock_stepped_back || !changed_before(info.st_ctim, links.first_change);
}

void remember_made_link(made_links* links, const struct stat* made) {
  const bool first = !links->any;
  links->any = true;
  if (made == nullptr) {
    links->unknown = true;
    return;
  }
  const struct stat& info = *made;
  // Only the first link sets the baseline; a later one with an earlier change time turns the time
  // test off for good.
  if (first)
    links->first_change = info.st_ctim;
  else if (changed_before(info.st_ctim, links->first_change))
    links->clock_stepped_back = true;
  const unsigned bit = bit_of(info);
  links->bits[bit / 64] |= uint64_t{1} << (bit % 64);
}

