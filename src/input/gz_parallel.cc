#include "input/gz_parallel.h"

#include <zlib.h>

#include <cstring>

#include "input/cpu_count.h"

namespace {

enum : size_t { default_start_after = 2 * 1024 * 1024 };
enum : unsigned { parallel_min_cpus = 4 };

void give_rest(gz_framing* f, const member_rest& rest, size_t from) {
  framing_give_input(f, rest.input + from, rest.input_size - from, rest.input_offset + from);
}

}  // namespace

gz_parallel_setup gz_parallel_default_setup(unsigned cpus_taken) {
  static_cast<void>(cpus_taken);  // in builds that do not count CPUs
  gz_parallel_setup setup{};
#if VEXT_PARALLEL_DECODE_FORCE
  setup.decoder.workers = 3;
  setup.decoder.chunk_size = member_read_block;
  setup.decoder.output_cap = 64 * 1024;
  setup.start_after = 0;
#elif VEXT_PARALLEL_DECODE
  // A quota only lowers the count: on fewer CPUs the cgroup files, some
  // thirty system calls, are not read.
  const unsigned affinity = affinity_cpus();
  const unsigned usable =
      affinity > 0 && affinity < parallel_min_cpus + cpus_taken ? affinity : usable_cpus();
  const unsigned cpus = usable > cpus_taken ? usable - cpus_taken : 0;
  if (cpus >= parallel_min_cpus) {
    setup.decoder = member_decoder_default_setup(cpus);
    setup.start_after = default_start_after;
  }
#endif
  return setup;
}

bool parallel_open(gz_parallel* g, gz_framing* f, const gz_parallel_setup& setup) {
  *g = gz_parallel();
  g->setup = setup;
  if (setup.decoder.workers == 0) return true;
  return framing_keep_members(f, setup.start_after);
}

void parallel_close(gz_parallel* g) {
  if (g->decoder != nullptr) member_decoder_destroy(g->decoder);
  g->decoder = nullptr;
}

bool parallel_take_over(gz_parallel* g, gz_framing* f) {
  if (g->setup.decoder.workers == 0 || !f->keeping || f->kept_size < g->setup.start_after ||
      data_ended(f))
    return false;
  if (g->decoder == nullptr) {
    g->decoder = member_decoder_create(g->setup.decoder);
    if (g->decoder == nullptr) {
      g->setup.decoder.workers = 0;  // sequential from here on
      return false;
    }
  }
  const uint64_t skip = f->progress.decoded - f->progress.member_start_at;
  if (!member_decoder_begin(g->decoder, f->source, f->kept, f->kept_size, f->kept_offset, skip,
                            f->given_size))
    return false;
  f->keeping = false;
  f->given_size = 0;
  g->active = true;
  g->piece = member_piece{member_piece_kind::data, nullptr, 0};
  return true;
}

int parallel_run(gz_parallel* g, gz_framing* f) {
  inflater& d = f->decoder;
  ahead_progress& p = f->progress;
  while (d.avail_out > 0) {
    if (g->piece.kind == member_piece_kind::data && g->piece.size == 0)
      g->piece = member_decoder_next(g->decoder);
    if (g->piece.kind == member_piece_kind::data) {
      const size_t take = g->piece.size < d.avail_out ? g->piece.size : d.avail_out;
      memcpy(d.next_out, g->piece.data, take);
      d.next_out += take;
      d.avail_out -= static_cast<unsigned>(take);
      g->piece.data += take;
      g->piece.size -= take;
      p.decoded += take;
      continue;
    }
    const member_rest rest = member_decoder_rest(g->decoder);
    g->active = false;
    f->member_crc = rest.crc;
    f->member_length = static_cast<uint32_t>(rest.length);
    if (g->piece.kind == member_piece_kind::end) {
      give_rest(f, rest, 0);
      return Z_STREAM_END;
    }
    // Handed back. The decoded position goes back to the block it names,
    // so that where input blocks run out on the way is placed as it was
    // the first time; the bytes up to where it stood are dropped.
    const uint64_t resumed_at = p.member_start_at + rest.length;
    g->repeat = p.decoded - resumed_at;
    p.decoded = resumed_at;
    // The bits of the first byte before the block are spent.
    const size_t whole = rest.used_bits > 0 ? 1 : 0;
    const unsigned bits = rest.used_bits > 0 ? 8 - rest.used_bits : 0;
    const unsigned value = rest.used_bits > 0 ? rest.input[0] >> rest.used_bits : 0;
    if (!inflater_resume(&d, rest.window, static_cast<unsigned>(rest.window_size), bits, value)) {
      end_data(f, data_end::corrupt, gz_end::failed);
      return Z_OK;
    }
    // Where that byte ends its input block (or the input), sequential
    // decoding took it as the block's held last byte, with no room for
    // output, as it finished the block before: the block ran out there.
    if (whole > 0 && (rest.input_size == 1 || (rest.input_offset + 1) % input_buffer_size == 0))
      p.block_ran_out = ran_out_at(resumed_at, false);
    give_rest(f, rest, whole);
    // Inside an input block, sequential decoding held that block already:
    // it is taken in unrecorded, else a fault right there would count as
    // met only after a refill, a call later than the sequential reader's.
    if ((rest.input_offset + whole) % input_buffer_size != 0 && rest.input_size > whole) {
      refill(f);
      p.block_ran_out = run_out_mark();
    }
    return Z_OK;
  }
  return Z_OK;
}

bool parallel_lend(gz_parallel* g, gz_framing* f, unsigned char** data, size_t* size) {
  if (g->piece.kind == member_piece_kind::data && g->piece.size == 0)
    g->piece = member_decoder_next(g->decoder);
  if (g->piece.kind != member_piece_kind::data) return false;
  *data = g->piece.data;
  *size = g->piece.size;
  f->progress.decoded += g->piece.size;
  g->piece.size = 0;
  return true;
}

void parallel_drop_repeated(gz_parallel* g, gz_framing* f, unsigned produced) {
  if (g->repeat == 0 || produced == 0) return;
  inflater& d = f->decoder;
  const unsigned drop = g->repeat < produced ? static_cast<unsigned>(g->repeat) : produced;
  g->repeat -= drop;
  unsigned char* start = d.next_out - produced;
  memmove(start, start + drop, produced - drop);
  d.next_out -= drop;
  d.avail_out += drop;
}
