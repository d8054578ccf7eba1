#include "walk/disk_thread.h"

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "walk/extract.h"
#include "walk/mutex.h"
#include "format/sparse_map.h"
#include "diagnostics.h"
#include "input/gz_reader.h"
#include "input/record_reader.h"

namespace {

// Sixteen slots of 16 KiB (264 KiB in all). An entry's slot holds its
// strings and then its first records, so that a small file takes one.
constexpr unsigned slot_count = 16;
constexpr size_t slot_bytes = 16384;

enum class slot_kind { entry, records, read_failed, finish };

struct slot {
  slot_kind kind = slot_kind::finish;
  // The records held run from bytes + records_at, `count` of them.
  unsigned count = 0;
  size_t records_at = 0;
  entry decoded{};            // entry: its path, then its link target, in `bytes`
  uint64_t records_read = 0;  // entry: the walk's count after its header
  gz_end end = gz_end::failed;  // read_failed: how the data ended
  unsigned char bytes[slot_bytes];
};

static_assert(entry_path_size + link_target_size + 16 + record_size <= slot_bytes,
              "an entry's slot holds its strings and at least one record");

}  // namespace

// The ring and who touches what. The fields under `lock` say so, and the
// clang build checks it. A slot's contents pass by publication: the walk
// alone fills a slot it has claimed and not yet published; once published
// the second thread alone reads it, until it releases it. The second
// thread's part below is its alone; `options` is read by both and changes
// no more once the walk begins.
struct disk_thread {
  mutex lock;
  pthread_cond_t filled = PTHREAD_COND_INITIALIZER;   // the walk published a slot
  pthread_cond_t emptied = PTHREAD_COND_INITIALIZER;  // a slot was released, or idle or failed set
  // The published slots run from `first` on, `published` of them, the
  // oldest held by the second thread while it reads from it.
  unsigned first VEXT_GUARDED_BY(lock) = 0;
  unsigned published VEXT_GUARDED_BY(lock) = 0;
  bool idle VEXT_GUARDED_BY(lock) = false;    // the second thread waits, with nothing published
  bool failed VEXT_GUARDED_BY(lock) = false;  // it met a fatal error, reported it and ended
  slot slots[slot_count];

  const run_options* options = nullptr;

  // The second thread's alone.
  slot* held = nullptr;  // the oldest published slot, while it reads from it
  unsigned taken = 0;    // records of the held slot already taken
  gz_end end = gz_end::failed;
  run_input input;    // its records: the slots handed over
  run_output output;  // its own output side
  entry_buffers buffers;
  char path[entry_path_size];
  char link_target[link_target_size];

  // Written by the walk only while the second thread is idle (it has done
  // every entry before): the map of the latest sparse entry.
  sparse_map sparse;

  pthread_t thread;
};

namespace {

// ---- The walk's side.

// The next slot to fill, once there is room; null when the second thread
// has failed.
slot* claim_slot(disk_thread* disk) {
  lock_mutex(&disk->lock);
  while (!disk->failed && disk->published == slot_count)
    wait_condition(&disk->emptied, &disk->lock);
  slot* next = disk->failed ? nullptr : &disk->slots[(disk->first + disk->published) % slot_count];
  unlock_mutex(&disk->lock);
  return next;
}

// The threads wake each other only once half the ring is full or empty
// (or when one is about to wait on the other): a wake-up per slot costs
// more than the copying of a slot. `wake` is for the slots after which
// the walk will wait (the last of the run, or of a failed read).
void publish_slot(disk_thread* disk, bool wake) {
  lock_mutex(&disk->lock);
  ++disk->published;
  disk->idle = false;
  const bool half_full = disk->published >= slot_count / 2;
  unlock_mutex(&disk->lock);
  if (wake || half_full) pthread_cond_signal(&disk->filled);
}

// Waits until the second thread has done all it was handed: the output
// gate (disk_thread.h).
bool wait_until_idle(void* context) {
  disk_thread* disk = static_cast<disk_thread*>(context);
  pthread_cond_signal(&disk->filled);
  lock_mutex(&disk->lock);
  while (!disk->failed && !disk->idle) wait_condition(&disk->emptied, &disk->lock);
  const bool failed = disk->failed;
  unlock_mutex(&disk->lock);
  return !failed;
}

// Copies the string at `text` (at most room - 1 bytes of it) to `to`,
// NUL-terminated; returns the bytes written.
size_t copy_string(const char* text, size_t room, unsigned char* to) {
  const size_t length = strnlen(text, room - 1);
  memcpy(to, text, length);
  to[length] = '\0';
  return length + 1;
}

// Reads up to `wanted` records into `to`, fewer only where reading fails.
unsigned read_into(run_input* input, unsigned char* to, unsigned wanted) {
  unsigned have = 0;
  while (have < wanted) {
    unsigned char* place = to + size_t{have} * record_size;
    unsigned char* records;
    const unsigned got = read_records(input, place, wanted - have, &records);
    if (got == 0) break;
    if (records != place) memcpy(place, records, size_t{got} * record_size);
    have += got;
  }
  return have;
}

// ---- The second thread's side.

// Releases the held slot and holds the next one published.
slot* next_slot(disk_thread* disk) {
  lock_mutex(&disk->lock);
  if (disk->held != nullptr) {
    disk->first = (disk->first + 1) % slot_count;
    --disk->published;
  }
  if (disk->published == 0) {
    disk->idle = true;
    pthread_cond_signal(&disk->emptied);
    while (disk->published == 0) wait_condition(&disk->filled, &disk->lock);
  } else if (disk->published == slot_count / 2) {
    pthread_cond_signal(&disk->emptied);
  }
  disk->held = &disk->slots[disk->first];
  unlock_mutex(&disk->lock);
  disk->taken = 0;
  return disk->held;
}

// The second thread's record input: the records of the slots handed over.
unsigned take_records(void* context, unsigned char*, unsigned most, unsigned char** records) {
  disk_thread* disk = static_cast<disk_thread*>(context);
  slot* held = disk->held;
  if (held == nullptr || disk->taken == held->count) {
    // A read_failed slot is kept: every later take fails there too.
    if (held != nullptr && held->kind == slot_kind::read_failed) return 0;
    held = next_slot(disk);
    if (held->kind != slot_kind::records) {
      // Where the walk's reading failed; anything else would be an entry
      // asking for more records than its data holds.
      disk->end = held->kind == slot_kind::read_failed ? held->end : gz_end::failed;
      return 0;
    }
  }
  const unsigned left = held->count - disk->taken;
  const unsigned got = most < left ? most : left;
  *records = held->bytes + held->records_at + size_t{disk->taken} * record_size;
  disk->taken += got;
  return got;
}

gz_end data_end(void* context) { return static_cast<disk_thread*>(context)->end; }

// Ends the second thread's run on a fatal error, reported already.
void fail(disk_thread* disk) {
  lock_mutex(&disk->lock);
  disk->failed = true;
  unlock_mutex(&disk->lock);
  pthread_cond_signal(&disk->emptied);
}

void* run_disk_thread(void* context) {
  disk_thread* disk = static_cast<disk_thread*>(context);
  for (;;) {
    slot* next = next_slot(disk);
    if (next->kind == slot_kind::finish) return nullptr;
    if (next->kind != slot_kind::entry) {
      // Never: each entry takes exactly its data's records, and a failed
      // read ends the run where its entry meets it. Were the threads ever
      // out of step, going on would write one entry's data as another's.
      print_diagnostic(disk->output, "internal error: handed-over records out of step\n");
      fail(disk);
      return nullptr;
    }
    entry e = next->decoded;
    const char* strings = reinterpret_cast<const char*>(next->bytes);
    const size_t path_size = strlen(strings) + 1;
    memcpy(disk->path, strings, path_size);
    memcpy(disk->link_target, strings + path_size, strlen(strings + path_size) + 1);
    e.path = disk->path;
    e.link_target = disk->link_target;
    disk->input.counters.records_read = next->records_read;
    if (!process_entry(*disk->options, &disk->input, &disk->output, e, &disk->buffers)) {
      fail(disk);
      return nullptr;
    }
  }
}

void free_disk_thread(disk_thread* disk) {
  pthread_cond_destroy(&disk->emptied);
  pthread_cond_destroy(&disk->filled);
  destroy_mutex(&disk->lock);
  disk->~disk_thread();
  free(disk);
}

unsigned available_cpus() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return static_cast<unsigned>(CPU_COUNT(&cpus));
}

// The second thread's own output side: the walk's streams, and no gate,
// as it is the thread that the gate waits for.
run_output output_of_disk_thread(const run_output& walk) {
  run_output own;
  own.program_name = walk.program_name;
  own.out = walk.out;
  own.err = walk.err;
  own.out_is_terminal = walk.out_is_terminal;
  own.err_is_terminal = walk.err_is_terminal;
  own.meter_width = walk.meter_width;
  return own;
}

}  // namespace

bool wants_disk_thread(const run_options& options, const run_input& input) {
  if (options.list_only || !input.records.inflated) return false;
  switch (options.threads) {
    case extraction_threads::one: return false;
    case extraction_threads::two: return true;
    case extraction_threads::by_cpus: break;
  }
  return available_cpus() >= 2;
}

disk_thread* start_disk_thread(const run_options& options, const run_input& input,
                               run_output* output) {
  void* memory = malloc(sizeof(disk_thread));
  if (memory == nullptr) return nullptr;
  disk_thread* disk = new (memory) disk_thread;
  disk->options = &options;
  // The handed-over records end where the walk's reading failed: there is
  // no archive end to check on this side.
  disk->input.records = record_input{take_records, data_end, data_end, disk, nullptr, false};
  disk->input.counters.total_records = input.counters.total_records;
  disk->output = output_of_disk_thread(*output);
  open_extraction(options, &disk->buffers);
  if (pthread_create(&disk->thread, nullptr, run_disk_thread, disk) != 0) {
    close_extraction(*output, &disk->buffers);  // nothing was made in it
    free_disk_thread(disk);
    return nullptr;
  }
  output->gate = wait_until_idle;
  output->gate_context = disk;
  return disk;
}

bool hand_over_entry(run_input* input, disk_thread* disk, const entry& e) {
  if (e.sparse != nullptr) {
    if (!wait_until_idle(disk)) return false;
    disk->sparse.real_size = e.sparse->real_size;
    disk->sparse.count = e.sparse->count;
    memcpy(disk->sparse.segments, e.sparse->segments,
           e.sparse->count * sizeof e.sparse->segments[0]);
  }
  slot* next = claim_slot(disk);
  if (next == nullptr) return false;
  next->kind = slot_kind::entry;
  next->decoded = e;
  if (e.sparse != nullptr) next->decoded.sparse = &disk->sparse;
  size_t used = copy_string(e.path, entry_path_size, next->bytes);
  used += copy_string(e.link_target != nullptr ? e.link_target : "", link_target_size,
                      next->bytes + used);
  next->records_at = (used + 15) & ~size_t{15};
  next->records_read = input->counters.records_read;

  // The entry's slot, then records slots, each filled as far as the data go.
  uint64_t left = records_holding(e.data_size);
  for (;;) {
    const size_t room = (slot_bytes - next->records_at) / record_size;
    const unsigned wanted = left < room ? static_cast<unsigned>(left) : static_cast<unsigned>(room);
    const unsigned have = read_into(input, next->bytes + next->records_at, wanted);
    next->count = have;
    left -= have;
    if (next->kind == slot_kind::entry || have > 0) publish_slot(disk, false);
    if (have < wanted) {
      next = claim_slot(disk);
      if (next == nullptr) return false;
      next->kind = slot_kind::read_failed;
      next->count = 0;
      next->end = input_end(input);
      publish_slot(disk, true);
      return false;
    }
    if (left == 0) return true;
    next = claim_slot(disk);
    if (next == nullptr) return false;
    next->kind = slot_kind::records;
    next->records_at = 0;
  }
}

bool stop_disk_thread(run_output* output, disk_thread* disk) {
  slot* last = claim_slot(disk);
  if (last != nullptr) {
    last->kind = slot_kind::finish;
    last->count = 0;
    publish_slot(disk, true);
  }
  pthread_join(disk->thread, nullptr);
  output->gate = nullptr;
  output->gate_context = nullptr;
  output->meter_width = disk->output.meter_width;
  close_extraction(*output, &disk->buffers);
  lock_mutex(&disk->lock);  // joined already: for the analysis, which cannot know that
  const bool failed = disk->failed;
  unlock_mutex(&disk->lock);
  free_disk_thread(disk);
  return !failed;
}
