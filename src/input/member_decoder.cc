// The member decoder's threads: the caller's thread reads the source,
// queues one job per chunk, and joins the finished jobs in order (the
// frontier); the workers run the jobs. Workers touch only their job: its
// copy of the compressed data, its decoder and its output. The queue and
// each job's state are guarded by one mutex.
#include "input/member_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "input/crc32.h"
#include "input/deflate_decoder.h"

namespace {

enum : size_t {
  window_size = deflate_window_size,
  // Bytes the frontier decodes itself between two hand-outs.
  frontier_output_size = 1 << 20,
};

enum class job_state { idle, queued, running, done };

struct chunk_job {
  // Set by the frontier before queueing; the worker copies the input.
  unsigned char* input;  // the chunk and some of the next, copied
  size_t input_capacity;
  size_t input_size;
  uint64_t offset;      // source offset of input[0]
  uint64_t own_bits;    // the chunk's own bits: the search ends there
  bool member_start;    // begins at bit 0 with an empty window
  size_t index;         // the chunk's number in the member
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
      // In steps, so that it switches to bytes soon after settling.
      size_t room = symbol_capacity - j->symbols;
      if (room > window_size) room = window_size;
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
// each byte lands before the symbol it comes from.
void resolve_job(chunk_job* j) {
  deflate_resolve(reinterpret_cast<uint16_t*>(j->output), j->symbols, j->window, j->output);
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

}  // namespace

struct member_decoder {
  member_decoder_setup setup;

  // Workers and their queue.
  std::mutex lock;
  std::condition_variable work_ready, work_done;
  std::deque<chunk_job*> queue;
  std::deque<chunk_job*> resolve_queue;  // taken first: the frontier waits on these
  // Workers copy their input from `stream` under it, shared; the frontier
  // moves the stream's bytes under it alone.
  std::shared_mutex stream_lock;
  bool stopping = false;
  std::vector<std::thread> threads;
  std::vector<chunk_job> jobs;  // job for chunk k is jobs[k % size]

  // The source and the compressed data read from it: stream[0..stream_size)
  // holds source offsets stream_offset on.
  FILE* source = nullptr;
  bool source_spent = false;
  unsigned char* stream = nullptr;
  size_t stream_capacity = 0, stream_size = 0;
  uint64_t stream_offset = 0;
  uint64_t member_offset = 0;          // where the deflate data begin
  std::deque<uint64_t> chunk_starts;   // source offsets, from chunk first_chunk on
  size_t first_chunk = 0;
  size_t chunks_read = 0;              // chunk_starts.size() + first_chunk
  size_t next_job = 0;                 // the next chunk to queue
  size_t next_join = 0;                // the next job the frontier looks at

  // The frontier: decoded up to bit `at` (a block boundary, source bits),
  // everything before it handed out or held in `out`.
  uint64_t at = 0;
  deflate_decoder* own_decoder = nullptr;  // for stretches the jobs do not cover
  deflate_decoder* decoder = nullptr;      // the one standing at `at`, or null
  chunk_job* adopted = nullptr;            // the job whose decoder that is
  uint64_t decoder_offset = 0;             // source offset of its data[0]
  unsigned char* frontier_input = nullptr;
  size_t frontier_input_capacity = 0;
  size_t frontier_data_size = 0;
  unsigned char* frontier_output = nullptr;
  uint64_t regenerated = 0;  // bytes a restarted decoder repeats, to drop

  // Jobs taken, in order, whose output is still to be handed out.
  std::deque<chunk_job*> waiting;
  unsigned char scratch[window_size];

  // The member's decoded data so far: produced (taken from the jobs or
  // decoded by the frontier), and handed out in order (counted).
  uint64_t produced = 0;
  unsigned char window[window_size];  // the last 32 KiB produced
  uint64_t counted = 0;
  uint32_t crc = 0;  // of what is counted
  uint64_t skip = 0;  // of the first bytes, still to drop

  // The latest block boundary with everything before it produced: where
  // a restart or the hand-back goes on from.
  uint64_t sure_bit = 0;
  uint64_t sure_produced = 0;
  uint32_t sure_crc = 0;  // once counted that far
  unsigned char sure_window[window_size];

  // Pieces to hand out, in order.
  struct span { const unsigned char* data; size_t size; };
  span pending[2];
  size_t pending_count = 0, pending_next = 0;
  member_piece_kind ending = member_piece_kind::data;  // data: not ended
  member_rest rest{};
};

namespace {

void worker_loop(member_decoder* m) {
  std::unique_lock<std::mutex> hold(m->lock);
  for (;;) {
    m->work_ready.wait(
        hold, [m] { return m->stopping || !m->queue.empty() || !m->resolve_queue.empty(); });
    if (m->stopping) return;
    std::deque<chunk_job*>& from = m->resolve_queue.empty() ? m->queue : m->resolve_queue;
    chunk_job* j = from.front();
    from.pop_front();
    j->state = job_state::running;
    hold.unlock();
    if (j->resolving) {
      resolve_job(j);
    } else {
      {
        std::shared_lock<std::shared_mutex> reading(m->stream_lock);
        memcpy(j->input, m->stream + (j->offset - m->stream_offset), j->input_size);
      }
      run_job(j);
    }
    hold.lock();
    j->state = job_state::done;
    m->work_done.notify_all();
  }
}

void wait_for(member_decoder* m, chunk_job* j) {
  std::unique_lock<std::mutex> hold(m->lock);
  m->work_done.wait(hold, [j] { return j->state == job_state::done || j->state == job_state::idle; });
}

// Takes back every job: queued ones are dropped, running ones waited for.
void drain_jobs(member_decoder* m) {
  std::unique_lock<std::mutex> hold(m->lock);
  for (chunk_job* j : m->queue) j->state = job_state::idle;
  m->queue.clear();
  for (chunk_job* j : m->resolve_queue) j->state = job_state::idle;
  m->resolve_queue.clear();
  m->work_done.wait(hold, [m] {
    for (const chunk_job& j : m->jobs)
      if (j.state == job_state::running) return false;
    return true;
  });
  for (chunk_job& j : m->jobs) {
    j.state = job_state::idle;
    j.waiting = false;
  }
}

uint64_t chunk_start(const member_decoder* m, size_t k) {
  return m->chunk_starts[k - m->first_chunk];
}

uint64_t stream_end(const member_decoder* m) { return m->stream_offset + m->stream_size; }

// The end of chunk k: the start of the next, or what has been read.
uint64_t chunk_end(const member_decoder* m, size_t k) {
  return k + 1 < m->chunks_read ? chunk_start(m, k + 1) : stream_end(m);
}

// The earliest source offset anything may still need.
uint64_t oldest_needed(const member_decoder* m) {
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
  if (m->stream_size + size > m->stream_capacity && oldest > m->stream_offset) {
    const size_t drop = static_cast<size_t>(oldest - m->stream_offset);
    std::lock_guard<std::shared_mutex> moving(m->stream_lock);
    memmove(m->stream, m->stream + drop, m->stream_size - drop);
    m->stream_size -= drop;
    m->stream_offset = oldest;
  }
  if (m->stream_size + size > m->stream_capacity) return false;
  const size_t count = fread(m->stream + m->stream_size, 1, size, m->source);
  if (count < size) m->source_spent = true;
  if (count == 0) return false;
  const uint64_t start = stream_end(m);
  for (size_t at = 0; at < count; at += m->setup.chunk_size) {
    m->chunk_starts.push_back(start + at);
    m->chunks_read++;
  }
  m->stream_size += count;
  while (m->chunk_starts.size() > 1 && m->first_chunk + 1 < m->next_join &&
         chunk_start(m, m->first_chunk + 1) <= oldest) {
    m->chunk_starts.pop_front();
    m->first_chunk++;
  }
  return true;
}

// Queues jobs while slots are free, reading the chunks they need.
void queue_jobs(member_decoder* m) {
  const size_t slots = m->jobs.size();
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
    j->own_bits = (own_end - start) * 8;
    j->member_start = start == m->member_offset;
    j->index = m->next_job;
    j->resolving = false;
    {
      std::lock_guard<std::mutex> hold(m->lock);
      j->state = job_state::queued;
      m->queue.push_back(j);
    }
    m->work_ready.notify_one();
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
void hand_out(member_decoder* m, const unsigned char* data, size_t size, uint32_t data_crc) {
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
void produce(member_decoder* m, const unsigned char* data, size_t size) {
  if (size == 0) return;
  add_window(m->window, data, size);
  m->produced += size;
  hand_out(m, data, size, update_crc32(0, data, size));
}

// Hands out the oldest job taken, once its markers are replaced.
void hand_out_job(member_decoder* m) {
  chunk_job* j = m->waiting.front();
  m->waiting.pop_front();
  {
    std::unique_lock<std::mutex> hold(m->lock);
    m->work_done.wait(hold, [j] { return j->state == job_state::done; });
  }
  j->waiting = false;
  hand_out(m, j->output, j->symbols, j->symbols_crc);
  hand_out(m, j->output + 2 * j->symbols, j->bytes, j->bytes_crc);
}

void mark_sure(member_decoder* m) {
  m->sure_bit = m->at;
  m->sure_produced = m->produced;
  if (m->counted == m->produced) m->sure_crc = m->crc;
  memcpy(m->sure_window, m->window, window_size);
}

void end_member(member_decoder* m, uint64_t end_bit) {
  m->ending = member_piece_kind::end;
  const uint64_t next = (end_bit + 7) / 8;
  m->rest.input = m->stream + (next - m->stream_offset);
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
  m->rest.input = m->stream + (byte - m->stream_offset);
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
  memcpy(m->frontier_input, m->stream + (byte - m->stream_offset), size);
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
                                                  frontier_output_size, stop);
  size_t written = p.written;
  const unsigned char* data = m->frontier_output;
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
      mark_sure(m);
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
  m->waiting.push_back(j);
  if (j->symbols > 0) {
    {
      std::lock_guard<std::mutex> hold(m->lock);
      j->resolving = true;
      j->state = job_state::queued;
      m->resolve_queue.push_back(j);
    }
    m->work_ready.notify_one();
  }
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

bool job_done(member_decoder* m, const chunk_job* j) {
  std::lock_guard<std::mutex> hold(m->lock);
  return j->state == job_state::done;
}

// One step of the frontier: hands out a job taken, takes the next job, or
// decodes towards it. The frontier decodes only once all taken is handed
// out, as its own output is handed out at once.
void advance(member_decoder* m) {
  queue_jobs(m);
  if (!m->waiting.empty() && job_done(m, m->waiting.front())) {
    hand_out_job(m);
    return;
  }
  if (m->adopted != nullptr && m->adopted->last.stop == deflate_stop::output_full &&
      m->decoder == m->adopted->decoder) {
    if (!m->waiting.empty()) return hand_out_job(m);
    // The job taken stopped mid-chunk: go on to its chunk's end.
    chunk_job* j = m->adopted;
    const uint64_t chunk_end_bit = j->offset * 8 + j->own_bits;
    if (frontier_decode(m, chunk_end_bit) && m->adopted == j) j->last.stop = deflate_stop::boundary;
    return;
  }
  if (m->next_join >= m->next_job) {
    // No job ahead (the source is spent or out of room): decode on alone.
    if (!m->waiting.empty()) return hand_out_job(m);
    frontier_decode(m, UINT64_MAX);
    return;
  }
  chunk_job* j = &m->jobs[m->next_join % m->jobs.size()];
  if (!m->waiting.empty()) {
    // Whichever comes first: the oldest taken resolved, or the next done.
    chunk_job* oldest = m->waiting.front();
    std::unique_lock<std::mutex> hold(m->lock);
    m->work_done.wait(hold, [oldest, j] {
      return oldest->state == job_state::done || j->state == job_state::done;
    });
    if (oldest->state == job_state::done) {
      hold.unlock();
      return hand_out_job(m);
    }
  }
  wait_for(m, j);
  const uint64_t start = j->offset * 8 + j->start_bit;
  if (j->found && (start == m->at || same_stored_block(m, j)) &&
      (m->produced >= window_size || j->member_start)) {
    if (m->waiting.size() + 1 >= m->jobs.size()) return hand_out_job(m);
    if (m->adopted != nullptr && m->adopted != j && !m->adopted->waiting)
      m->adopted->state = job_state::idle;
    m->next_join++;
    take(m, j);
    return;
  }
  if (!m->waiting.empty()) return hand_out_job(m);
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

// The frontier's own decoder goes on across a few chunks, and a few
// blocks at least, before it hands back.
size_t frontier_input_capacity(const member_decoder_setup& s) {
  return std::max<size_t>(4 * s.chunk_size, 512 * 1024);
}

}  // namespace

member_decoder_setup member_decoder_default_setup(unsigned cpus) {
  member_decoder_setup setup;
  setup.workers = cpus > 1 ? std::min(cpus - 1, 12u) : 1;
  setup.chunk_size = 256 * 1024;
  setup.output_cap = 2 * 1024 * 1024;
  return setup;
}

size_t member_decoder_memory(const member_decoder_setup& s) {
  const size_t jobs = job_slots(s);
  // Each job: its input (two chunks), its output and a decoder (under
  // 300 KiB of tables and history); the stream, the frontier's input and
  // output and its own decoder.
  const size_t decoder = 300 * 1024;
  const size_t per_job = 2 * s.chunk_size + s.output_cap + window_size + decoder;
  return jobs * per_job + stream_capacity(s) + frontier_input_capacity(s) +
         frontier_output_size + decoder;
}

member_decoder* member_decoder_create(const member_decoder_setup& setup) {
  member_decoder* m = new (std::nothrow) member_decoder;
  if (m == nullptr) return nullptr;
  m->setup = setup;
  const size_t slots = job_slots(setup);
  m->jobs.resize(slots);
  bool ok = true;
  for (chunk_job& j : m->jobs) {
    j = chunk_job();
    j.input_capacity = 2 * setup.chunk_size;
    j.input = static_cast<unsigned char*>(malloc(j.input_capacity));
    j.output_capacity = setup.output_cap;
    j.output = static_cast<unsigned char*>(malloc(j.output_capacity));
    j.decoder = deflate_decoder_create();
    j.window = static_cast<unsigned char*>(malloc(window_size));
    j.state = job_state::idle;
    ok = ok && j.input && j.output && j.decoder && j.window;
  }
  m->stream_capacity = stream_capacity(setup);
  m->stream = static_cast<unsigned char*>(malloc(m->stream_capacity));
  m->frontier_input_capacity = frontier_input_capacity(setup);
  m->frontier_input = static_cast<unsigned char*>(malloc(m->frontier_input_capacity));
  m->frontier_output = static_cast<unsigned char*>(malloc(frontier_output_size));
  m->own_decoder = deflate_decoder_create();
  ok = ok && m->stream && m->frontier_input && m->frontier_output && m->own_decoder;
  for (unsigned i = 0; ok && i < setup.workers; ++i) m->threads.emplace_back(worker_loop, m);
  if (!ok) {
    member_decoder_destroy(m);
    return nullptr;
  }
  return m;
}

void member_decoder_destroy(member_decoder* m) {
  {
    std::lock_guard<std::mutex> hold(m->lock);
    m->stopping = true;
  }
  m->work_ready.notify_all();
  for (std::thread& t : m->threads) t.join();
  for (chunk_job& j : m->jobs) {
    free(j.input);
    free(j.output);
    free(j.window);
    if (j.decoder) deflate_decoder_destroy(j.decoder);
  }
  free(m->stream);
  free(m->frontier_input);
  free(m->frontier_output);
  if (m->own_decoder) deflate_decoder_destroy(m->own_decoder);
  delete m;
}

bool member_decoder_begin(member_decoder* m, FILE* source, const unsigned char* prefix,
                          size_t prefix_size, uint64_t offset, uint64_t skip, size_t unread) {
  if (prefix_size + unread > m->stream_capacity || unread > m->stream_size) return false;
  drain_jobs(m);
  m->source = source;
  m->source_spent = false;
  memmove(m->stream + prefix_size, m->stream + m->stream_size - unread, unread);
  if (prefix_size > 0) memcpy(m->stream, prefix, prefix_size);
  prefix_size += unread;
  m->stream_size = prefix_size;
  m->stream_offset = offset;
  m->member_offset = offset;
  m->chunk_starts.clear();
  for (size_t at = 0; at < prefix_size || at == 0; at += m->setup.chunk_size) {
    m->chunk_starts.push_back(offset + at);
    if (prefix_size == 0) break;
  }
  if (prefix_size == 0) m->chunk_starts.clear();
  m->first_chunk = 0;
  m->chunks_read = m->chunk_starts.size();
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
  m->waiting.clear();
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
    if (m->ending != member_piece_kind::data && !m->waiting.empty()) {
      hand_out_job(m);
      continue;
    }
    if (m->ending != member_piece_kind::data) {
      drain_jobs(m);
      m->adopted = nullptr;
      m->rest.crc = m->ending == member_piece_kind::end ? m->crc : m->sure_crc;
      return {m->ending, nullptr, 0};
    }
    advance(m);
  }
}

member_rest member_decoder_rest(const member_decoder* m) { return m->rest; }
