// ISA-L's isal_inflate in raw mode, results given as zlib gives them.
#include "input/inflater_isal.h"

#if VEXT_HAVE_ISAL

#include <isa-l/igzip_lib.h>

#include <cstdlib>
#include <cstring>

namespace {

// At the end of the deflate data ISA-L's bit buffer may hold up to 8 whole
// bytes past it, read perhaps from an input block that has since been
// replaced: they go back in front of the unread input, from the buffer
// itself.
void give_back_over_read(inflater* d, inflate_state* s) {
  const unsigned count = static_cast<unsigned>(s->read_in_length) / 8;
  const unsigned skipped = static_cast<unsigned>(s->read_in_length) % 8;
  unsigned char bytes[8];
  for (unsigned i = 0; i < count; ++i)
    bytes[i] = static_cast<unsigned char>(s->read_in >> (skipped + 8 * i));
  d->next_in -= count;
  memcpy(d->next_in, bytes, count);
  d->avail_in += count;
  s->read_in = 0;
  s->read_in_length = 0;
}

}  // namespace

bool isal_inflater_built() { return true; }

bool isal_inflater_start(inflater* d) {
  d->isal = static_cast<inflate_state*>(malloc(sizeof(inflate_state)));
  if (d->isal == nullptr) return false;
  isal_inflate_init(d->isal);
  d->isal->crc_flag = ISAL_DEFLATE;
  return true;
}

int isal_inflater_run(inflater* d) {
  inflate_state* s = d->isal;
  if (s->block_state == ISAL_BLOCK_FINISH) return Z_STREAM_END;
  s->next_in = d->next_in;
  s->avail_in = d->avail_in;
  s->next_out = d->next_out;
  s->avail_out = d->avail_out;
  const int result = isal_inflate(s);
  // Where it meets bad data, isal_inflate may leave next_out and avail_out
  // telling different counts: only what both count as written is output.
  const size_t advanced = static_cast<size_t>(s->next_out - d->next_out);
  const size_t used = d->avail_out - s->avail_out;
  const unsigned produced = static_cast<unsigned>(advanced < used ? advanced : used);
  const bool progress = s->avail_in != d->avail_in || produced > 0;
  d->next_in = s->next_in;
  d->avail_in = s->avail_in;
  d->next_out += produced;
  d->avail_out -= produced;
  if (result < 0) {
    d->fault_needs_room = result == ISAL_INVALID_LOOKBACK;
    return Z_DATA_ERROR;
  }
  if (s->block_state == ISAL_BLOCK_FINISH) {
    give_back_over_read(d, s);
    return Z_STREAM_END;
  }
  return progress ? Z_OK : Z_BUF_ERROR;
}

void isal_inflater_restart(inflater* d) {
  isal_inflate_reset(d->isal);
  d->isal->crc_flag = ISAL_DEFLATE;
}

bool isal_inflater_resume(inflater* d, const unsigned char* window, unsigned window_size,
                          unsigned bits, unsigned value) {
  inflate_state* s = d->isal;
  isal_inflate_reset(s);
  s->crc_flag = ISAL_DEFLATE;
  if (window_size > 0 &&
      isal_inflate_set_dict(s, const_cast<unsigned char*>(window), window_size) != COMP_OK)
    return false;
  // The bit buffer is the state's own: the bits taken go in front.
  s->read_in = value & ((1u << bits) - 1);
  s->read_in_length = static_cast<int32_t>(bits);
  return true;
}

void isal_inflater_end(inflater* d) {
  free(d->isal);
  d->isal = nullptr;
}

#else

bool isal_inflater_built() { return false; }
bool isal_inflater_start(inflater*) { return false; }
int isal_inflater_run(inflater*) { return Z_STREAM_ERROR; }
void isal_inflater_restart(inflater*) {}
bool isal_inflater_resume(inflater*, const unsigned char*, unsigned, unsigned, unsigned) {
  return false;
}
void isal_inflater_end(inflater*) {}

#endif
