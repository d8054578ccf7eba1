// The parallel decoder against the sequential reader, over mutated and cut
// gzip streams: accepted or rejected, every call must return the same and
// deliver the same bytes, and the verdicts must agree.
//
// Input: byte 0 chooses the setup: bits 0-1 the workers (1 to 4), bits 2-3
// the chunk size (1, 2, 4 or 16 KiB), bit 4 the start (at once, or after
// 4 KiB of a member), bit 5 the decoder (ISA-L where the build has it,
// else zlib), bits 6-7 the reads (512 bytes each; sizes cycling through 1
// to 70000; 512-byte pieces taken in place). The rest is the stream.
// With ISA-L, on a damaged block that zlib rejects and ISA-L decodes, the
// bytes need agree only up to where zlib stops; and on any damaged data
// ISA-L may meet the fault elsewhere after a hand-back.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "input/gz_reader.h"

namespace {

enum : size_t {
  output_cap = 1 << 20,  // a bomb stops here
  call_cap = 1 << 14,
};

struct outcome {
  std::vector<int> results;
  std::string bytes;
  gz_end verdict;
};

outcome read_all(gz_reader* reader, unsigned reads) {
  static const unsigned odd_sizes[] = {300, 512, 1, 70000, 4097, 0};
  outcome out;
  std::vector<char> buffer(70000);
  for (size_t call = 0, ended = 0; ended < 2 && call < call_cap && out.bytes.size() < output_cap;
       ++call) {
    unsigned count = reads == 1 ? odd_sizes[call % 6] : 512;
    if (reads == 2) {
      unsigned char* pieces = nullptr;
      // How many come at a time follows what is decoded ahead, which
      // differs; each piece is what a call of 512 would have returned. So
      // that both stop at the same byte, none is taken past the cap.
      const size_t room = (output_cap - out.bytes.size()) / 512;
      const unsigned most =
          static_cast<unsigned>(std::min<size_t>(1 + call % 5, std::max<size_t>(room, 1)));
      const unsigned got = gz_reader_take(reader, 512, most, &pieces);
      for (unsigned i = 0; i < got; ++i) out.results.push_back(512);
      out.bytes.append(reinterpret_cast<char*>(pieces), 512 * static_cast<size_t>(got));
      if (got > 0) continue;
    }
    const int got = gz_reader_read(reader, buffer.data(), count);
    out.results.push_back(got);
    if (got > 0) out.bytes.append(buffer.data(), static_cast<size_t>(got));
    if (got < 0 || (got == 0 && count > 0)) ++ended;
  }
  out.verdict = gz_reader_finish(reader);
  return out;
}

outcome decode(const uint8_t* stream, size_t size, inflater_kind kind, unsigned reads,
               const gz_parallel_setup* setup) {
  FILE* source = fmemopen(const_cast<uint8_t*>(stream), size, "rb");
  FUZZ_CHECK(source != nullptr);
  gz_reader* reader = setup ? gz_reader_open_parallel(source, "rb", kind, *setup)
                            : gz_reader_open_with(source, "rb", kind);
  FUZZ_CHECK(reader != nullptr);
  outcome out = read_all(reader, reads);
  gz_reader_close(reader);
  fclose(source);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned choice = data[0];
  static const size_t chunk_sizes[] = {1024, 2048, 4096, 16384};
  gz_parallel_setup setup{};
  setup.decoder.workers = 1 + (choice & 3);
  setup.decoder.chunk_size = chunk_sizes[(choice >> 2) & 3];
  setup.decoder.output_cap = 4 * setup.decoder.chunk_size;
  setup.start_after = choice & 16 ? 4096 : 0;
  const inflater_kind kind = choice & 32 && inflater_available(inflater_kind::isal)
                                 ? inflater_kind::isal
                                 : inflater_kind::zlib;
  const unsigned reads = (choice >> 6) % 3;
  // fmemopen with size 0 fails: an empty stream is the sequential reader's.
  const uint8_t* stream = data + 1;
  const size_t stream_size = size - 1;
  const outcome sequential = decode(stream, stream_size, kind, reads, nullptr);
  const outcome parallel = decode(stream, stream_size, kind, reads, &setup);
  if (kind == inflater_kind::zlib || sequential.verdict == gz_end::complete) {
    FUZZ_CHECK(parallel.results == sequential.results);
    FUZZ_CHECK(parallel.verdict == sequential.verdict);
    FUZZ_CHECK(parallel.bytes == sequential.bytes);
    return 0;
  }
  // On damaged data ISA-L's stop depends on the room each call gives it
  // (inflater.h), and after a hand-back the calls differ; of a damaged
  // block that zlib rejects and ISA-L decodes (inflater_fuzz.cc), what it
  // makes also depends on the history it holds beyond the window. The run
  // fails as the sequential one does, and the bytes agree up to where the
  // first of zlib and the two readers stops.
  FUZZ_CHECK(parallel.verdict == sequential.verdict);
  const outcome strict = decode(stream, stream_size, inflater_kind::zlib, reads, nullptr);
  const size_t agreed =
      std::min({strict.bytes.size(), sequential.bytes.size(), parallel.bytes.size()});
  FUZZ_CHECK(parallel.bytes.compare(0, agreed, sequential.bytes, 0, agreed) == 0);
  return 0;
}
