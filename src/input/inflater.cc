// zlib's inflate behind the decoder interface, and the choice of decoder.
#include "input/inflater.h"

#include <cstring>

#include "input/inflater_isal.h"

namespace {

// Copies the position and room fields into zlib's stream before the run and back after it, so
// callers may move next_in or swap buffers between runs without touching the z_stream.
int run_zlib(inflater* d) {
  z_stream& z = d->zlib;
  z.next_in = d->next_in;
  z.avail_in = d->avail_in;
  z.next_out = d->next_out;
  z.avail_out = d->avail_out;
  const int result = inflate(&z, Z_NO_FLUSH);
  d->next_in = z.next_in;
  d->avail_in = z.avail_in;
  d->next_out = z.next_out;
  d->avail_out = z.avail_out;
  // inflate checks a match's distance against the history only once it has
  // room to copy; every other fault shows while decoding codes.
  d->fault_needs_room = result == Z_DATA_ERROR && z.msg != nullptr &&
                        strcmp(z.msg, "invalid distance too far back") == 0;
  return result;
}

}  // namespace

inflater_kind preferred_inflater() {
  return isal_inflater_built() ? inflater_kind::isal : inflater_kind::zlib;
}

bool inflater_available(inflater_kind kind) {
  return kind == inflater_kind::zlib || isal_inflater_built();
}

bool inflater_start(inflater* d, inflater_kind kind) {
  d->kind = kind;
  d->fault_needs_room = false;
  d->isal = nullptr;
  if (kind == inflater_kind::isal) return isal_inflater_start(d);
  d->zlib.zalloc = nullptr;  // zlib's default allocators
  d->zlib.zfree = nullptr;
  d->zlib.opaque = nullptr;
  d->zlib.next_in = nullptr;
  d->zlib.avail_in = 0;
  // Negative window bits select raw deflate: zlib then expects no header and checks no trailer,
  // and its window takes the full 32 KiB.
  return inflateInit2(&d->zlib, -MAX_WBITS) == Z_OK;
}

int inflater_run(inflater* d) {
  return d->kind == inflater_kind::isal ? isal_inflater_run(d) : run_zlib(d);
}

void inflater_restart(inflater* d) {
  if (d->kind == inflater_kind::isal)
    isal_inflater_restart(d);
  else
    inflateReset(&d->zlib);
}

// The reset comes first because it empties both the history and the bit buffer, which the next two
// steps fill. For data starting at bit 5 of a byte, bits is 3, value is that byte shifted right by
// 5, and next_in points at the byte after it.
bool inflater_resume(inflater* d, const unsigned char* window, unsigned window_size,
                     unsigned bits, unsigned value) {
  d->fault_needs_room = false;
  if (d->kind == inflater_kind::isal) return isal_inflater_resume(d, window, window_size, bits, value);
  if (inflateReset(&d->zlib) != Z_OK) return false;
  if (window_size > 0 && inflateSetDictionary(&d->zlib, window, window_size) != Z_OK) return false;
  return bits == 0 || inflatePrime(&d->zlib, static_cast<int>(bits), static_cast<int>(value)) == Z_OK;
}

// Goes by kind because inflater_start sets up only the chosen decoder; with ISA-L the z_stream was
// never initialised.
void inflater_end(inflater* d) {
  if (d->kind == inflater_kind::isal)
    isal_inflater_end(d);
  else
    inflateEnd(&d->zlib);
}
