// The gzip member reader alone, over an in-memory FILE.
//
// Input: byte 0 chooses the read sizes, bytes 1..8 hold them, the rest is
// the stream. Even byte 0: every read asks for 512 bytes. Odd: the reads
// cycle through 1 to 8 sizes of 0 to 1275 bytes. The stream is read once
// with those sizes and once with 512 throughout; since the decoded stream
// does not depend on how it is asked for, the two results must agree. Each
// read gets a buffer of exactly the size it asks for, so that a write past
// the requested count is an out-of-bounds write. A stream that begins with
// 0x1f and another byte than 0x8b must come back unchanged. The reader that
// decodes ahead and the unbuffered one must return the same, call for call,
// and give the same verdict on the data, also when reading stops after the
// number of calls in the top four bits of byte 0. That contract is
// zlib's, so those readers decode with zlib. With ISA-L, where the build
// has it, a stream that ends cleanly with zlib ends so too, with the same
// bytes; otherwise what the two deliver agrees up to the shorter. (ISA-L
// accepts some deflate data that zlib rejects: inflater_fuzz.cc.)
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "input/gz_reader.h"

namespace {

enum : size_t {
  schedule_bytes = 8,
  // Enough to get past the first members of any input; a bomb stops here.
  output_cap = 1 << 17,
  call_cap = 1 << 15,
};

enum class stream_end { data_ended, failed, capped };

struct read_outcome {
  std::string bytes;
  stream_end end;
  std::vector<int> results;
  gz_end verdict;  // gz_reader_finish's, after the reads
};

int read_into(gz_reader* reader, unsigned char* buffer, unsigned count, std::string* out) {
  int got = gz_reader_read(reader, buffer, count);
  FUZZ_CHECK(got >= -1 && got <= static_cast<int>(count));
  if (got > 0) out->append(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
  return got;
}

int read_into_exact_buffer(gz_reader* reader, unsigned count, std::string* out) {
  unsigned char* buffer = static_cast<unsigned char*>(malloc(count));
  int got = read_into(reader, buffer, count, out);
  free(buffer);
  return got;
}

// After 0 (the data ended) or -1 (an error) every later read, of any size,
// gives the same again.
void check_result_repeats(gz_reader* reader, int result) {
  std::string unused;
  for (unsigned count : {512u, 0u, 1u, 4096u})
    FUZZ_CHECK(read_into_exact_buffer(reader, count, &unused) == result);
  FUZZ_CHECK(unused.empty());
}

gz_reader* open_with_zlib(FILE* source, const char* fopen_mode) {
  return gz_reader_open_with(source, fopen_mode, inflater_kind::zlib);
}

gz_reader* open_with_isal(FILE* source, const char* fopen_mode) {
  return gz_reader_open_with(source, fopen_mode, inflater_kind::isal);
}

bool ended_cleanly(const read_outcome& outcome) {
  return outcome.end == stream_end::data_ended && outcome.verdict == gz_end::complete;
}

bool agree_up_to_the_shorter(const std::string& a, const std::string& b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  return a.compare(0, common, b, 0, common) == 0;
}

// With `take_pieces`, each read is first tried as pieces taken in place.
// The reads stop after `finish_after` calls (or at the end or a cap);
// then gz_reader_finish gives the verdict.
read_outcome read_stream(const uint8_t* data, size_t size, const unsigned* sizes,
                         size_t size_count,
                         gz_reader* (*open)(FILE*, const char*) = open_with_zlib,
                         bool take_pieces = false, size_t finish_after = SIZE_MAX) {
  read_outcome outcome{std::string(), stream_end::capped, {}, gz_end::complete};
  FILE* source = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  FUZZ_CHECK(source != nullptr);
  gz_reader* reader = open(source, "rb");
  FUZZ_CHECK(reader != nullptr);
  // One buffer of exactly each size, made once: a malloc per read would
  // slow the target down many times over.
  unsigned char* buffers[schedule_bytes];
  for (size_t i = 0; i < size_count; ++i)
    buffers[i] = static_cast<unsigned char*>(malloc(sizes[i]));
  for (size_t i = 0; outcome.bytes.size() < output_cap && i < call_cap &&
                     outcome.results.size() < finish_after;
       ++i) {
    unsigned count = sizes[i % size_count];
    unsigned char* pieces;
    const unsigned taken =
        take_pieces && count > 0 ? gz_reader_take(reader, count, 1 + i % 5, &pieces) : 0;
    for (unsigned piece = 0; piece < taken; ++piece) {
      outcome.bytes.append(reinterpret_cast<char*>(pieces) + piece * count, count);
      outcome.results.push_back(static_cast<int>(count));
    }
    if (taken > 0) continue;
    int got = read_into(reader, buffers[i % size_count], count, &outcome.bytes);
    outcome.results.push_back(got);
    if (got == -1) {
      outcome.end = stream_end::failed;
      check_result_repeats(reader, -1);
      break;
    }
    if (got == 0 && count > 0) {
      outcome.end = stream_end::data_ended;
      check_result_repeats(reader, 0);
      break;
    }
  }
  for (size_t i = 0; i < size_count; ++i) free(buffers[i]);
  outcome.verdict = gz_reader_finish(reader);
  FUZZ_CHECK(gz_reader_finish(reader) == outcome.verdict);
  // The reads after it end as it says.
  std::string unused;
  FUZZ_CHECK(read_into_exact_buffer(reader, 512, &unused) ==
             (outcome.verdict == gz_end::complete ? 0 : -1));
  gz_reader_close(reader);
  fclose(source);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + schedule_bytes) return 0;
  unsigned sizes[schedule_bytes];
  size_t size_count = 1;
  sizes[0] = 512;
  if (data[0] & 1) {
    size_count = 1 + (data[0] >> 1) % schedule_bytes;
    for (size_t i = 0; i < size_count; ++i) {
      unsigned raw = data[1 + i];
      sizes[i] = raw < 16 ? raw : raw * 5;
    }
    // A schedule of nothing but empty reads would never get anywhere.
    bool all_empty = true;
    for (size_t i = 0; i < size_count; ++i) all_empty = all_empty && sizes[i] == 0;
    if (all_empty) sizes[0] = 1;
  }
  const uint8_t* stream = data + 1 + schedule_bytes;
  const size_t stream_size = size - 1 - schedule_bytes;
  // fmemopen refuses an empty buffer.
  if (stream_size == 0) return 0;

  const unsigned whole_records[1] = {512};
  read_outcome chosen = read_stream(stream, stream_size, sizes, size_count);
  read_outcome records = read_stream(stream, stream_size, whole_records, 1);
  read_outcome unbuffered =
      read_stream(stream, stream_size, sizes, size_count, gz_reader_open_unbuffered);
  FUZZ_CHECK(chosen.results == unbuffered.results);
  FUZZ_CHECK(chosen.bytes == unbuffered.bytes);
  FUZZ_CHECK(chosen.verdict == unbuffered.verdict);
  // Reading stopped early, as the walk stops at its zero record: the two
  // readers' verdicts agree there too.
  const size_t finish_after = data[0] >> 4;
  read_outcome stopped =
      read_stream(stream, stream_size, whole_records, 1, open_with_zlib, false, finish_after);
  read_outcome stopped_unbuffered = read_stream(stream, stream_size, whole_records, 1,
                                                gz_reader_open_unbuffered, false, finish_after);
  FUZZ_CHECK(stopped.results == stopped_unbuffered.results);
  FUZZ_CHECK(stopped.verdict == stopped_unbuffered.verdict);
  // Pieces taken in place are what reads of the same size return; the caps
  // may cut the two records at different calls.
  const unsigned piece[1] = {sizes[0] > 0 ? sizes[0] : 1};
  read_outcome taken = read_stream(stream, stream_size, piece, 1, open_with_zlib, true);
  read_outcome read = read_stream(stream, stream_size, piece, 1, gz_reader_open_unbuffered);
  const size_t calls =
      taken.results.size() < read.results.size() ? taken.results.size() : read.results.size();
  FUZZ_CHECK(std::equal(taken.results.begin(), taken.results.begin() + calls,
                        read.results.begin()));
  const size_t taken_common =
      taken.bytes.size() < read.bytes.size() ? taken.bytes.size() : read.bytes.size();
  FUZZ_CHECK(taken.bytes.compare(0, taken_common, read.bytes, 0, taken_common) == 0);

  const size_t common = chosen.bytes.size() < records.bytes.size()
                            ? chosen.bytes.size() : records.bytes.size();
  FUZZ_CHECK(chosen.bytes.compare(0, common, records.bytes, 0, common) == 0);
  if (chosen.end != stream_end::capped && records.end != stream_end::capped) {
    FUZZ_CHECK(chosen.end == records.end);
    // A failing read drops what it had decoded, so only a clean end pins
    // down the whole stream.
    if (chosen.end == stream_end::data_ended) FUZZ_CHECK(chosen.bytes == records.bytes);
  }
  if (inflater_available(inflater_kind::isal)) {
    read_outcome isal = read_stream(stream, stream_size, sizes, size_count, open_with_isal);
    read_outcome isal_records =
        read_stream(stream, stream_size, whole_records, 1, open_with_isal);
    for (const read_outcome* outcome : {&isal, &isal_records}) {
      if (outcome->end == stream_end::capped || records.end == stream_end::capped) continue;
      if (ended_cleanly(records)) {
        FUZZ_CHECK(ended_cleanly(*outcome));
        FUZZ_CHECK(outcome->bytes == records.bytes);
      }
      FUZZ_CHECK(agree_up_to_the_shorter(outcome->bytes, records.bytes));
    }
  }

  // A second byte other than 0x8b: the input comes back unchanged.
  if (stream_size >= 2 && stream[0] == 0x1f && stream[1] != 0x8b) {
    const std::string input(reinterpret_cast<const char*>(stream), stream_size);
    for (const read_outcome* outcome : {&chosen, &records}) {
      if (outcome->end == stream_end::capped) continue;
      FUZZ_CHECK(outcome->end == stream_end::data_ended);
      FUZZ_CHECK(outcome->bytes == input);
    }
  }
  return 0;
}
