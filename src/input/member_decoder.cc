// The member decoder's threads (pthread's: the program does without the
// C++ library's runtime): the caller's thread reads the source,
// queues one job per chunk, and joins the finished jobs in order (the
// frontier); the workers run the jobs. Workers touch only their job: its
// copy of the compressed data, its decoder and its output. The queue and
// each job's state are guarded by one mutex.
#include "input/member_decoder.h"

#include <zlib.h>

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "input/crc32.h"
#include "input/deflate_decoder.h"

namespace {

enum : size_t {
  window_size = deflate_window_size,
};

// Bytes the frontier decodes itself between two hand-outs: as many as a
// job holds symbols, and a window at least.
size_t frontier_output_size(const member_decoder_setup& s) {
  return std::max<size_t>(s.output_cap / 2, window_size);
}

enum class job_state { idle, queued, running, done };

struct chunk_job {
  // Set by the frontier before queueing; the worker copies the input.
  unsigned char* input;  // the chunk and some of the next, copied
  size_t input_capacity;
  size_t input_size;
  uint64_t offset;      // source offset of input[0]
  size_t stream_at;     // where input[0] lies in the frontier's stream
  uint64_t own_bits;    // the chunk's own bits: the search ends there
  bool member_start;    // begins at bit 0 with an empty window
  // Set by the worker.
  deflate_decoder* decoder;
  unsigned char* output;  // symbols first, then bytes once settled
  size_t output_capacity;
  bool found;
  uint64_t start_bit;  // in input
  deflate_progress last;
  size_t symbols, bytes;
  uint32_t bytes_crc;
  // Set by the frontier once it takes the job's output: the window before
  // it, for its markers, which a worker then replaces (resolving).
  unsigned char* window;  // deflate_window_size bytes
  bool resolving;
  bool window_told;  // its decoder knows the window: it may go on
  uint32_t symbols_crc;
  bool waiting;  // taken, not yet handed out
  job_state state;
};

// Decodes from where the job's decoder stands to the first block boundary
// at or after the chunk's end. False when a block is refused or the data
// run out first: then the start was false, or the data are damaged, which
// the frontier will meet on its own.
bool decode_job(chunk_job* j) {
  uint16_t* symbols = reinterpret_cast<uint16_t*>(j->output);
  const size_t symbol_capacity = j->output_capacity / 2;
  bool settled = j->member_start;
  j->symbols = j->bytes = 0;
  for (;;) {
    deflate_progress p;
    if (!settled) {
      // In steps, so that it switches to bytes soon after settling; of
      // several windows each, as each call ends by copying a window of
      // its output as the decoder's history.
      enum : size_t { step = 8 * window_size };
      size_t room = symbol_capacity - j->symbols;
      if (room > step) room = step;
      if (room == 0) return true;  // output_full stays in j->last
      p = deflate_decode_symbols(j->decoder, symbols + j->symbols, room, j->own_bits);
      j->symbols += p.written;
      settled = deflate_window_settled(j->decoder);
    } else {
      unsigned char* bytes = j->output + 2 * j->symbols;
      const size_t room = j->output_capacity - 2 * j->symbols - j->bytes;
      if (room == 0) return true;
      p = deflate_decode_bytes(j->decoder, bytes + j->bytes, room, j->own_bits);
      j->bytes += p.written;
    }
    j->last = p;
    if (p.stop == deflate_stop::boundary || p.stop == deflate_stop::last_block) return true;
    if (p.stop == deflate_stop::refused || p.stop == deflate_stop::input_short) return false;
  }
}

// The markers of the job's symbols replaced from its window, in place:
// each byte lands before the symbols still to come.
void resolve_job(chunk_job* j) {
  deflate_resolve(reinterpret_cast<const uint16_t*>(j->output), j->symbols, j->window, j->output);
  j->symbols_crc = update_crc32(0, j->output, j->symbols);
}

void run_job(chunk_job* j) {
  j->found = false;
  uint64_t from = 0;
  for (;;) {
    uint64_t start;
    if (j->member_start) {
      if (from > 0) return;
      start = 0;
    } else {
      start = deflate_find_block(j->input, j->input_size, from, j->own_bits);
      if (start == UINT64_MAX) return;
    }
    deflate_start(j->decoder, j->input, j->input_size, start, nullptr, 0, !j->member_start);
    if (decode_job(j)) {
      j->found = true;
      j->start_bit = start;
      j->bytes_crc = update_crc32(0, j->output + 2 * j->symbols, j->bytes);
      return;
    }
    from = start + 1;
  }
}

// A queue of fixed room, first in first out.
template <typename T>
struct ring {
  T* items;
  size_t room, first, count;
};

template <typename T>
bool ring_open(ring<T>* r, size_t room) {
  r->items = static_cast<T*>(calloc(room, sizeof(T)));
  r->room = room;
  r->first = r->count = 0;
  return r->items != nullptr;
}

template <typename T>
T& ring_at(ring<T>* r, size_t i) { return r->items[(r->first + i) % r->room]; }

template <typename T>
void ring_push(ring<T>* r, T item) {
  r->items[(r->first + r->count++) % r->room] = item;
}

// Takes `item` out, wherever it stands; the items after it move up.
template <typename T>
void ring_remove(ring<T>* r, T item) {
  size_t i = 0;
  while (i < r->count && ring_at(r, i) != item) ++i;
  if (i == r->count) return;
  for (; i + 1 < r->count; ++i) ring_at(r, i) = ring_at(r, i + 1);
  r->count--;
}

template <typename T>
T ring_pop(ring<T>* r) {
  T item = r->items[r->first];
  r->first = (r->first + 1) % r->room;
  r->count--;
  return item;
}

}  // namespace

struct member_decoder {  // calloc'ed: every field starts at zero
  member_decoder_setup setup;

  // Workers and their queue.
  pthread_mutex_t lock;
  pthread_cond_t work_ready, work_done;
  ring<chunk_job*> queue;
  ring<chunk_job*> resolve_queue;  // taken first: the frontier waits on these
  bool stopping;
  pthread_t* threads;
  unsigned thread_count;
  chunk_job* jobs;  // the job for chunk k is jobs[k % job_count]
  size_t job_count;

  // The source and the compressed data read from it, in a ring: its
  // stream_size bytes from stream[stream_head] on, wrapping at
  // stream_capacity, hold source offsets stream_offset on. The frontier
  // only reads into its free part and frees what no job still needs, so
  // that workers copy from it without a lock (a job is queued after its
  // bytes are read and looked at again only once done).
  FILE* source;
  bool source_spent;
  unsigned char* stream;
  size_t stream_capacity, stream_head, stream_size;
  uint64_t stream_offset;
  uint64_t member_offset;          // where the deflate data begin
  ring<uint64_t> chunk_starts;   // source offsets, from chunk first_chunk on
  size_t first_chunk;
  size_t chunks_read;        // chunk_starts.count + first_chunk
  size_t next_job;                 // the next chunk to queue
  size_t next_join;                // the next job the frontier looks at

  // The frontier: decoded up to bit `at` (a block boundary, source bits),
  // everything before it handed out or held in `out`.
  uint64_t at;
  deflate_decoder* own_decoder;  // for stretches the jobs do not cover
  deflate_decoder* decoder;      // the one standing at `at`, or null
  chunk_job* adopted;            // the job whose decoder that is
  uint64_t decoder_offset;             // source offset of its data[0]
  unsigned char* frontier_input;
  size_t frontier_input_capacity;
  size_t frontier_data_size;
  unsigned char* frontier_output;
  uint64_t regenerated;  // bytes a restarted decoder repeats, to drop

  // Jobs taken, in order, whose output is still to be handed out.
  ring<chunk_job*> waiting;
  unsigned char scratch[window_size];

  // The member's decoded data so far: produced (taken from the jobs or
  // decoded by the frontier), and handed out in order (counted).
  uint64_t produced;
  unsigned char window[window_size];  // the last 32 KiB produced
  uint64_t counted;
  uint32_t crc;  // of what is counted
  uint64_t skip;  // of the first bytes, still to drop

  // The latest block boundary with everything before it produced: where
  // a restart or the hand-back goes on from.
  uint64_t sure_bit;
  uint64_t sure_produced;
  uint32_t sure_crc;  // once counted that far
  unsigned char sure_window[window_size];

  // Pieces to hand out, in order.
  struct span { unsigned char* data; size_t size; };
  span pending[2];
  size_t pending_count, pending_next;
  member_piece_kind ending;  // data: not ended
  member_rest rest;
};

namespace {

// Where the byte at source offset `offset` lies in the stream; it stays
// there while the ring turns.
size_t stream_index(const member_decoder* m, uint64_t offset) {
  return (m->stream_head + static_cast<size_t>(offset - m->stream_offset)) % m->stream_capacity;
}

// Copies `size` bytes of the stream from stream[at] on. It reads only
// fields that stay as they are from create to destroy, and bytes no one
// writes meanwhile: workers call it too.
void copy_from_stream(const member_decoder* m, size_t at, unsigned char* to, size_t size) {
  const size_t first = std::min(size, m->stream_capacity - at);
  memcpy(to, m->stream + at, first);
  memcpy(to + first, m->stream, size - first);
}

// Turns the ring so that the stream begins at stream[0], where the rest
// of a member is handed out from.
void straighten_stream(member_decoder* m) {
  if (m->stream_head == 0) return;
  std::rotate(m->stream, m->stream + m->stream_head, m->stream + m->stream_capacity);
  m->stream_head = 0;
}

// Runs a job taken from a queue (its state set to running), unlocked.
void run_taken(member_decoder* m, chunk_job* j) {
  if (j->resolving) {
    resolve_job(j);
  } else {
    copy_from_stream(m, j->stream_at, j->input, j->input_size);
    run_job(j);
  }
}

void* worker_loop(void* argument) {
  member_decoder* m = static_cast<member_decoder*>(argument);
  pthread_mutex_lock(&m->lock);
  for (;;) {
    while (!m->stopping && m->queue.count == 0 && m->resolve_queue.count == 0)
      pthread_cond_wait(&m->work_ready, &m->lock);
    if (m->stopping) break;
    chunk_job* j = ring_pop(m->resolve_queue.count > 0 ? &m->resolve_queue : &m->queue);
    j->state = job_state::running;
    pthread_mutex_unlock(&m->lock);
    run_taken(m, j);
    pthread_mutex_lock(&m->lock);
    j->state = job_state::done;
    pthread_cond_broadcast(&m->work_done);
  }
  pthread_mutex_unlock(&m->lock);
  return nullptr;
}

// Queues a job for the workers: resolving ones before the others.
void queue_job(member_decoder* m, chunk_job* j, bool resolving) {
  pthread_mutex_lock(&m->lock);
  j->resolving = resolving;
  j->state = job_state::queued;
  ring_push(resolving ? &m->resolve_queue : &m->queue, j);
  pthread_cond_signal(&m->work_ready);
  pthread_mutex_unlock(&m->lock);
}

bool job_done(member_decoder* m, const chunk_job* j) {
  pthread_mutex_lock(&m->lock);
  const bool done = j->state == job_state::done;
  pthread_mutex_unlock(&m->lock);
  return done;
}

// Waits until job j is done; one that no worker has begun yet the caller
// takes out of its queue and runs itself, rather than wait idle.
void wait_for(member_decoder* m, chunk_job* j) {
  pthread_mutex_lock(&m->lock);
  if (j->state == job_state::queued) {
    ring_remove(j->resolving ? &m->resolve_queue : &m->queue, j);
    j->state = job_state::running;
    pthread_mutex_unlock(&m->lock);
    run_taken(m, j);
    pthread_mutex_lock(&m->lock);
    j->state = job_state::done;
  }
  while (j->state != job_state::done && j->state != job_state::idle)
    pthread_cond_wait(&m->work_done, &m->lock);
  pthread_mutex_unlock(&m->lock);
}

bool any_running(const member_decoder* m) {
  for (size_t i = 0; i < m->job_count; ++i)
    if (m->jobs[i].state == job_state::running) return true;
  return false;
}

// Takes back every job: queued ones are dropped, running ones waited for.
void drain_jobs(member_decoder* m) {
  pthread_mutex_lock(&m->lock);
  m->queue.count = m->resolve_queue.count = 0;
  while (any_running(m)) pthread_cond_wait(&m->work_done, &m->lock);
  for (size_t i = 0; i < m->job_count; ++i) {
    m->jobs[i].state = job_state::idle;
    m->jobs[i].waiting = false;
  }
  pthread_mutex_unlock(&m->lock);
  m->waiting.count = 0;
}

uint64_t chunk_start(member_decoder* m, size_t k) {
  return ring_at(&m->chunk_starts, k - m->first_chunk);
}

uint64_t stream_end(const member_decoder* m) { return m->stream_offset + m->stream_size; }

// The end of chunk k: the start of the next, or what has been read.
uint64_t chunk_end(member_decoder* m, size_t k) {
  return k + 1 < m->chunks_read ? chunk_start(m, k + 1) : stream_end(m);
}

// The earliest source offset anything may still need.
uint64_t oldest_needed(member_decoder* m) {
  uint64_t oldest = m->sure_bit / 8;
  // Jobs queued copy their input only when a worker takes them.
  if (m->next_join < m->chunks_read) oldest = std::min(oldest, chunk_start(m, m->next_join));
  return oldest;
}

// Source bytes one read takes: whole blocks of member_read_block, so that
// reads after the member decoder's stay where they would have been.
size_t read_size(const member_decoder_setup& s) {
  return (s.chunk_size + member_read_block - 1) / member_read_block * member_read_block;
}

// Reads more chunks. False when the source is spent or no room is left.
bool read_chunk(member_decoder* m) {
  if (m->source_spent) return false;
  const size_t size = read_size(m->setup);
  const uint64_t oldest = oldest_needed(m);
  if (oldest > m->stream_offset) {
    const size_t drop = static_cast<size_t>(oldest - m->stream_offset);
    m->stream_head = (m->stream_head + drop) % m->stream_capacity;
    m->stream_size -= drop;
    m->stream_offset = oldest;
  }
  if (m->stream_size + size > m->stream_capacity ||
      m->chunk_starts.count + size / m->setup.chunk_size + 1 > m->chunk_starts.room)
    return false;
  // Into the free part, which may wrap: fread in two calls takes the same
  // bytes of the source as in one.
  const size_t at = stream_index(m, stream_end(m));
  const size_t first = std::min(size, m->stream_capacity - at);
  size_t count = fread(m->stream + at, 1, first, m->source);
  if (count == first && first < size) count += fread(m->stream, 1, size - first, m->source);
  if (count < size) m->source_spent = true;
  if (count == 0) return false;
  const uint64_t start = stream_end(m);
  for (size_t at = 0; at < count; at += m->setup.chunk_size) {
    ring_push(&m->chunk_starts, start + at);
    m->chunks_read++;
  }
  m->stream_size += count;
  while (m->chunk_starts.count > 1 && m->first_chunk + 1 < m->next_join &&
         chunk_start(m, m->first_chunk + 1) <= oldest) {
    ring_pop(&m->chunk_starts);
    m->first_chunk++;
  }
  return true;
}

// Queues jobs while slots are free, reading the chunks they need.
void queue_jobs(member_decoder* m) {
  const size_t slots = m->job_count;
  while (m->next_job < m->next_join + slots) {
    // A job needs its chunk and the next one, unless the source is spent.
    while (m->chunks_read < m->next_job + 2 && read_chunk(m)) {
    }
    if (m->next_job >= m->chunks_read) return;
    chunk_job* j = &m->jobs[m->next_job % slots];
    if (j == m->adopted || j->waiting) return;
    const uint64_t start = chunk_start(m, m->next_job);
    const uint64_t own_end = chunk_end(m, m->next_job);
    // Past its chunk, a job decodes to the end of the block there: half a
    // chunk holds any but the rarest blocks.
    const uint64_t next_end = m->next_job + 1 < m->chunks_read ? chunk_end(m, m->next_job + 1) : own_end;
    const uint64_t end = std::min<uint64_t>(next_end, own_end + m->setup.chunk_size / 2);
    j->input_size = static_cast<size_t>(std::min<uint64_t>(end - start, j->input_capacity));
    j->offset = start;
    j->stream_at = stream_index(m, start);
    j->own_bits = (own_end - start) * 8;
    j->member_start = start == m->member_offset;
    queue_job(m, j, false);
    m->next_job++;
  }
}

void add_window(unsigned char* window, const unsigned char* data, size_t size) {
  if (size >= window_size) {
    memcpy(window, data + size - window_size, window_size);
  } else {
    memmove(window, window + size, window_size - size);
    memcpy(window + window_size - size, data, size);
  }
}

// Hands out bytes of the member's data in order, counting them towards
// its CRC-32; the first `skip` are dropped.
void hand_out(member_decoder* m, unsigned char* data, size_t size, uint32_t data_crc) {
  if (size == 0) return;
  m->crc = static_cast<uint32_t>(crc32_combine(m->crc, data_crc, static_cast<z_off_t>(size)));
  m->counted += size;
  if (m->counted == m->sure_produced) m->sure_crc = m->crc;
  size_t dropped = 0;
  if (m->skip > 0) {
    dropped = static_cast<size_t>(std::min<uint64_t>(m->skip, size));
    m->skip -= dropped;
  }
  if (dropped < size) m->pending[m->pending_count++] = {data + dropped, size - dropped};
}

// Bytes the frontier decoded: produced and handed out at once (nothing
// taken waits before them).
void produce(member_decoder* m, unsigned char* data, size_t size) {
  if (size == 0) return;
  add_window(m->window, data, size);
  m->produced += size;
  hand_out(m, data, size, update_crc32(0, data, size));
}

// Hands out the oldest job taken, once its markers are replaced.
void hand_out_job(member_decoder* m) {
  chunk_job* j = ring_pop(&m->waiting);
  wait_for(m, j);
  j->waiting = false;
  hand_out(m, j->output, j->symbols, j->symbols_crc);
  hand_out(m, j->output + 2 * j->symbols, j->bytes, j->bytes_crc);
}

// The block boundary the frontier stands at becomes the sure point, but
// for one in the last input block read so far (member_read_block bytes,
// as the sequential reader reads them): there the sequential reader, had
// it decoded on, would have held that block's last byte back, and where
// it took it decides the results of its last calls where the input ends
// there. Handed back at an earlier point, it takes that byte itself.
void mark_sure(member_decoder* m) {
  const uint64_t last_block = (stream_end(m) - 1) / member_read_block * member_read_block;
  if (m->at > m->member_offset * 8 && m->at / 8 >= last_block) return;
  m->sure_bit = m->at;
  m->sure_produced = m->produced;
  if (m->counted == m->produced) m->sure_crc = m->crc;
  memcpy(m->sure_window, m->window, window_size);
}

void end_member(member_decoder* m, uint64_t end_bit) {
  m->ending = member_piece_kind::end;
  const uint64_t next = (end_bit + 7) / 8;
  m->rest.input_size = static_cast<size_t>(stream_end(m) - next);
  m->rest.input_offset = next;
  m->rest.used_bits = 0;
  m->rest.length = m->produced;  // the CRC once all is counted
  m->rest.window = nullptr;
  m->rest.window_size = 0;
}

void hand_back(member_decoder* m) {
  m->ending = member_piece_kind::hand_back;
  const uint64_t byte = m->sure_bit / 8;
  m->rest.input_size = static_cast<size_t>(stream_end(m) - byte);
  m->rest.input_offset = byte;
  m->rest.used_bits = static_cast<unsigned>(m->sure_bit % 8);
  m->rest.length = m->sure_produced;  // the CRC once counted that far
  m->rest.window_size = static_cast<size_t>(std::min<uint64_t>(window_size, m->sure_produced));
  m->rest.window = m->sure_window + window_size - m->rest.window_size;
}

// Points the frontier's own decoder at the sure boundary, with as much of
// the data after it as its buffer holds. False when there is nothing new
// to give it.
bool restart_frontier(member_decoder* m) {
  const uint64_t byte = m->sure_bit / 8;
  while (stream_end(m) - byte < m->frontier_input_capacity && read_chunk(m)) {
  }
  const size_t size =
      static_cast<size_t>(std::min<uint64_t>(stream_end(m) - byte, m->frontier_input_capacity));
  if (m->decoder == m->own_decoder && m->decoder_offset == byte &&
      m->frontier_input_capacity > 0 && size <= m->frontier_data_size)
    return false;
  copy_from_stream(m, stream_index(m, byte), m->frontier_input, size);
  m->frontier_data_size = size;
  const size_t history = static_cast<size_t>(std::min<uint64_t>(window_size, m->sure_produced));
  deflate_start(m->own_decoder, m->frontier_input, size, m->sure_bit % 8,
                m->sure_window + window_size - history, history, false);
  m->decoder = m->own_decoder;
  m->decoder_offset = byte;
  m->adopted = nullptr;
  m->regenerated = m->produced - m->sure_produced;
  m->at = m->sure_bit;
  return true;
}

// Decodes with the frontier's decoder to the next block boundary at or
// after `target` (source bits), handing out as it goes. Returns true once
// it stands there; false when the member has ended or is handed back, or
// with output to hand out first.
bool frontier_decode(member_decoder* m, uint64_t target) {
  if (m->decoder == nullptr && !restart_frontier(m)) {
    hand_back(m);
    return false;
  }
  // A job's decoder goes on once told the window it began without (a
  // job rarely needs it, as the next job usually joins).
  if (m->adopted != nullptr && m->decoder == m->adopted->decoder && !m->adopted->window_told) {
    deflate_learn_window(m->decoder, m->adopted->window);
    m->adopted->window_told = true;
  }
  const uint64_t base = m->decoder_offset * 8;
  // One block a call, so that every boundary passed becomes sure.
  const uint64_t stop = m->at + 1 - base;
  const deflate_progress p = deflate_decode_bytes(m->decoder, m->frontier_output,
                                                  frontier_output_size(m->setup), stop);
  size_t written = p.written;
  unsigned char* data = m->frontier_output;
  if (m->regenerated > 0) {
    const size_t repeat = static_cast<size_t>(std::min<uint64_t>(m->regenerated, written));
    m->regenerated -= repeat;
    data += repeat;
    written -= repeat;
  }
  produce(m, data, written);
  switch (p.stop) {
    case deflate_stop::boundary:
      m->at = base + p.bit;
      // A restarted decoder that has not caught up yet stands behind
      // what was produced: the sure point stays where it was.
      if (m->regenerated == 0) mark_sure(m);
      return m->at >= target;
    case deflate_stop::output_full:
      return false;
    case deflate_stop::last_block:
      end_member(m, base + p.bit);
      return false;
    case deflate_stop::input_short:
      // More data may make it go on; else the sequential decoder meets the end.
      if (restart_frontier(m)) return false;
      hand_back(m);
      return false;
    case deflate_stop::refused:
      hand_back(m);
      return false;
  }
  return false;
}

// Takes job j's output as the member's: it began where the frontier
// stands. Its markers are replaced by a worker, from the window before
// it; the window after it needs only its last 32 KiB, replaced here.
void take(member_decoder* m, chunk_job* j) {
  memcpy(j->window, m->window, window_size);
  j->window_told = j->member_start;
  const uint16_t* symbols = reinterpret_cast<const uint16_t*>(j->output);
  const size_t tail = std::min<size_t>(j->symbols, window_size);
  deflate_resolve(symbols + j->symbols - tail, tail, m->window, m->scratch);
  add_window(m->window, m->scratch, tail);
  const unsigned char* bytes = j->output + 2 * j->symbols;
  add_window(m->window, bytes + j->bytes - std::min<size_t>(j->bytes, window_size),
             std::min<size_t>(j->bytes, window_size));
  m->produced += j->symbols + j->bytes;
  j->waiting = true;
  ring_push(&m->waiting, j);
  if (j->symbols > 0) queue_job(m, j, true);
  m->decoder = j->decoder;
  m->decoder_offset = j->offset;
  m->adopted = j;
  m->regenerated = 0;
  const uint64_t base = j->offset * 8;
  switch (j->last.stop) {
    case deflate_stop::boundary:
      m->at = base + j->last.bit;
      mark_sure(m);
      break;
    case deflate_stop::last_block:
      end_member(m, base + j->last.bit);
      break;
    default:  // output_full: the frontier decodes on with this decoder
      break;
  }
}

// The bit of `data` at `bit`.
unsigned bit_at(const unsigned char* data, uint64_t bit) {
  return data[bit / 8] >> (bit % 8) & 1;
}

// True when job j's start, before the frontier's, begins the same stored
// block: from a few zero bits earlier in the same byte, the header reads
// as a stored one too, with the same LEN after the padding, so it decodes
// the same from there on.
bool same_stored_block(const member_decoder* m, const chunk_job* j) {
  const uint64_t base = j->offset * 8;
  const uint64_t start = base + j->start_bit;
  if (start >= m->at || m->at - base + 3 > j->input_size * 8) return false;
  for (uint64_t bit = start; bit < m->at + 3; ++bit)
    if (bit_at(j->input, bit - base) != 0) return false;
  return (start + 3 + 7) / 8 == (m->at + 3 + 7) / 8;
}


// One step of the frontier: hands out a job taken, takes the next job, or
// decodes towards it. The frontier decodes only once all taken is handed
// out, as its own output is handed out at once.
void advance(member_decoder* m) {
  queue_jobs(m);
  if (m->waiting.count > 0 && job_done(m, ring_at(&m->waiting, 0))) {
    hand_out_job(m);
    return;
  }
  if (m->adopted != nullptr && m->adopted->last.stop == deflate_stop::output_full &&
      m->decoder == m->adopted->decoder) {
    if (m->waiting.count > 0) return hand_out_job(m);
    // The job taken stopped mid-chunk: go on to its chunk's end.
    chunk_job* j = m->adopted;
    const uint64_t chunk_end_bit = j->offset * 8 + j->own_bits;
    if (frontier_decode(m, chunk_end_bit) && m->adopted == j) j->last.stop = deflate_stop::boundary;
    return;
  }
  if (m->next_join >= m->next_job) {
    // No job ahead (the source is spent or out of room): decode on alone.
    if (m->waiting.count > 0) return hand_out_job(m);
    frontier_decode(m, UINT64_MAX);
    return;
  }
  chunk_job* j = &m->jobs[m->next_join % m->job_count];
  if (m->waiting.count > 0) {
    // Whichever comes first: the oldest taken resolved, or the next done.
    const chunk_job* oldest = ring_at(&m->waiting, 0);
    pthread_mutex_lock(&m->lock);
    while (oldest->state != job_state::done && j->state != job_state::done)
      pthread_cond_wait(&m->work_done, &m->lock);
    const bool oldest_first = oldest->state == job_state::done;
    pthread_mutex_unlock(&m->lock);
    if (oldest_first) return hand_out_job(m);
  }
  wait_for(m, j);
  const uint64_t start = j->offset * 8 + j->start_bit;
  if (j->found && (start == m->at || same_stored_block(m, j)) &&
      (m->produced >= window_size || j->member_start)) {
    if (m->waiting.count + 1 >= m->job_count) return hand_out_job(m);
    if (m->adopted != nullptr && m->adopted != j && !m->adopted->waiting)
      m->adopted->state = job_state::idle;
    m->next_join++;
    take(m, j);
    return;
  }
  if (m->waiting.count > 0) return hand_out_job(m);
  if (j->found && start > m->at) {
    frontier_decode(m, start);
    return;  // the same job is looked at again
  }
  // Of no use: the frontier decodes across its chunk, towards the next one.
  if (m->adopted == j) m->adopted = nullptr;
  if (j->state == job_state::done) j->state = job_state::idle;
  m->next_join++;
}

// Jobs: one running on each worker, and three more taken or done,
// waiting to be handed out or looked at, so that workers do not wait on
// the frontier.
size_t job_slots(const member_decoder_setup& s) { return s.workers + 3; }

// The compressed data held: what the jobs ahead need, two chunks behind
// them, and room for a read.
size_t stream_capacity(const member_decoder_setup& s) {
  return (job_slots(s) + 2) * s.chunk_size + 2 * read_size(s);
}

// The chunk starts held: those in the stream, and a read's.
size_t chunk_start_room(const member_decoder_setup& s) {
  return stream_capacity(s) / s.chunk_size + 2 * (read_size(s) / s.chunk_size + 1) + 8;
}

// The frontier's own decoder goes on across a few chunks, and a few
// blocks at least, before it hands back; never more than the stream
// holds, which is all it could be given.
size_t frontier_input_capacity(const member_decoder_setup& s) {
  return std::min(std::max<size_t>(4 * s.chunk_size, 512 * 1024), stream_capacity(s));
}

}  // namespace

member_decoder_setup member_decoder_default_setup(unsigned cpus) {
  member_decoder_setup setup;
  // On a few CPUs the thread that joins the chunks mostly waits, so a
  // worker shares its CPU; on more it is the bound, and has one alone.
  setup.workers = cpus <= 4 ? std::max(cpus, 1u) : std::min(cpus - 1, 12u);
  setup.chunk_size = 256 * 1024;
  setup.output_cap = 2 * 1024 * 1024;
  return setup;
}

member_decoder* member_decoder_create(const member_decoder_setup& setup) {
  member_decoder* m = static_cast<member_decoder*>(calloc(1, sizeof(member_decoder)));
  if (m == nullptr) return nullptr;
  m->setup = setup;
  pthread_mutex_init(&m->lock, nullptr);
  pthread_cond_init(&m->work_ready, nullptr);
  pthread_cond_init(&m->work_done, nullptr);
  m->job_count = job_slots(setup);
  m->jobs = static_cast<chunk_job*>(calloc(m->job_count, sizeof(chunk_job)));
  bool ok = m->jobs != nullptr;
  for (size_t i = 0; ok && i < m->job_count; ++i) {
    chunk_job& j = m->jobs[i];
    j.input_capacity = setup.chunk_size + setup.chunk_size / 2;
    j.input = static_cast<unsigned char*>(malloc(j.input_capacity));
    j.output_capacity = setup.output_cap;
    j.output = static_cast<unsigned char*>(malloc(j.output_capacity));
    j.decoder = deflate_decoder_create();
    j.window = static_cast<unsigned char*>(malloc(window_size));
    j.state = job_state::idle;
    ok = j.input && j.output && j.decoder && j.window;
  }
  m->stream_capacity = stream_capacity(setup);
  m->stream = static_cast<unsigned char*>(malloc(m->stream_capacity));
  m->frontier_input_capacity = frontier_input_capacity(setup);
  m->frontier_input = static_cast<unsigned char*>(malloc(m->frontier_input_capacity));
  m->frontier_output = static_cast<unsigned char*>(malloc(frontier_output_size(setup)));
  m->own_decoder = deflate_decoder_create();
  ok = ok && m->stream && m->frontier_input && m->frontier_output && m->own_decoder &&
       ring_open(&m->queue, m->job_count) && ring_open(&m->resolve_queue, m->job_count) &&
       ring_open(&m->waiting, m->job_count) &&
       ring_open(&m->chunk_starts, chunk_start_room(setup));
  m->threads = static_cast<pthread_t*>(calloc(setup.workers, sizeof(pthread_t)));
  ok = ok && m->threads != nullptr;
  while (ok && m->thread_count < setup.workers) {
    ok = pthread_create(&m->threads[m->thread_count], nullptr, worker_loop, m) == 0;
    if (ok) m->thread_count++;
  }
  if (!ok) {
    member_decoder_destroy(m);
    return nullptr;
  }
  return m;
}

void member_decoder_destroy(member_decoder* m) {
  pthread_mutex_lock(&m->lock);
  m->stopping = true;
  pthread_cond_broadcast(&m->work_ready);
  pthread_mutex_unlock(&m->lock);
  for (unsigned i = 0; i < m->thread_count; ++i) pthread_join(m->threads[i], nullptr);
  free(m->threads);
  for (size_t i = 0; m->jobs != nullptr && i < m->job_count; ++i) {
    chunk_job& j = m->jobs[i];
    free(j.input);
    free(j.output);
    free(j.window);
    if (j.decoder) deflate_decoder_destroy(j.decoder);
  }
  free(m->jobs);
  free(m->queue.items);
  free(m->resolve_queue.items);
  free(m->waiting.items);
  free(m->chunk_starts.items);
  free(m->stream);
  free(m->frontier_input);
  free(m->frontier_output);
  if (m->own_decoder) deflate_decoder_destroy(m->own_decoder);
  pthread_cond_destroy(&m->work_done);
  pthread_cond_destroy(&m->work_ready);
  pthread_mutex_destroy(&m->lock);
  free(m);
}

bool member_decoder_begin(member_decoder* m, FILE* source, const unsigned char* prefix,
                          size_t prefix_size, uint64_t offset, uint64_t skip, size_t unread) {
  if (prefix_size + unread > m->stream_capacity || unread > m->stream_size) return false;
  // The chunks of a prefix as long as the stream fit chunk_start_room.
  drain_jobs(m);
  straighten_stream(m);
  m->source = source;
  m->source_spent = false;
  memmove(m->stream + prefix_size, m->stream + m->stream_size - unread, unread);
  if (prefix_size > 0) memcpy(m->stream, prefix, prefix_size);
  prefix_size += unread;
  m->stream_size = prefix_size;
  m->stream_offset = offset;
  m->member_offset = offset;
  m->chunk_starts.first = m->chunk_starts.count = 0;
  for (size_t at = 0; at < prefix_size; at += m->setup.chunk_size)
    ring_push(&m->chunk_starts, offset + at);
  m->first_chunk = 0;
  m->chunks_read = m->chunk_starts.count;
  m->next_job = m->next_join = 0;
  m->at = offset * 8;
  m->decoder = nullptr;
  m->adopted = nullptr;
  m->decoder_offset = offset;
  m->frontier_data_size = 0;
  m->regenerated = 0;
  m->produced = 0;
  m->counted = 0;
  m->crc = 0;
  m->waiting.count = 0;
  memset(m->window, 0, window_size);
  m->skip = skip;
  mark_sure(m);
  m->pending_count = m->pending_next = 0;
  m->ending = member_piece_kind::data;
  m->rest = member_rest();
  return true;
}

member_piece member_decoder_next(member_decoder* m) {
  for (;;) {
    if (m->pending_next < m->pending_count) {
      const member_decoder::span s = m->pending[m->pending_next++];
      return {member_piece_kind::data, s.data, s.size};
    }
    m->pending_count = m->pending_next = 0;
    if (m->ending != member_piece_kind::data && m->waiting.count > 0) {
      hand_out_job(m);
      continue;
    }
    if (m->ending != member_piece_kind::data) {
      drain_jobs(m);
      m->adopted = nullptr;
      straighten_stream(m);
      m->rest.input = m->stream + (m->rest.input_offset - m->stream_offset);
      m->rest.crc = m->ending == member_piece_kind::end ? m->crc : m->sure_crc;
      return {m->ending, nullptr, 0};
    }
    advance(m);
  }
}

member_rest member_decoder_rest(const member_decoder* m) { return m->rest; }
