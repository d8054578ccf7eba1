// The tar record: the unit in which the archive is read, counted and
// skipped. Depends on nothing, so that every folder may include it.
#ifndef VEXT_RECORD_H_
#define VEXT_RECORD_H_

#include <cstdint>

constexpr uint32_t record_size = 512;

// How many records hold `size` bytes of entry data.
inline uint64_t records_holding(uint64_t size) {
  return size / record_size + (size % record_size != 0);
}

#endif  // VEXT_RECORD_H_
