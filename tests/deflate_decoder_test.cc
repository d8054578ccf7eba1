// The deflate decoder against zlib's inflate: the same bytes for streams of
// every kind and level, however the output is cut; decoding from a block
// boundary with the window unknown, then resolved; the finder landing on
// real boundaries; and blocks that zlib or ISA-L would not take alike,
// refused at their start.
#include "input/deflate_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/gzip_builder.h"

namespace {

// ---- Streams and zlib's view of them ----

std::string zlib_deflate(const std::string& data, int level, int strategy, int mem_level = 8) {
  // Zeroing the struct leaves zlib's allocator fields null, which selects its default allocators.
  z_stream z{};
  // Window bits of -15 mean raw deflate with a 32 KiB window and no zlib or gzip wrapper, so bit 0
  // of the result is the first block's header.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, mem_level, strategy), Z_OK);
  // deflateBound is asked after deflateInit2 so that it can allow for the chosen level and memory
  // level. With that much room, a single Z_FINISH call must end the stream, which the check on
  // deflate below relies on.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `accepted` is set only when zlib reaches the end of the final block; `bytes` also holds what was
// decoded before an error or the end of the input.
struct zlib_result {
  bool accepted = false;
  std::string bytes;
};

// Inflates a raw stream piece by piece. A stream cut short ends the loop as well: once inflate can
// make no progress it returns Z_BUF_ERROR, which is not Z_OK. Bytes after the final block are not
// looked at.
zlib_result zlib_inflate(const std::string& stream) {
  zlib_result result;
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  char buffer[65536];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    const int status = inflate(&z, Z_NO_FLUSH);
    // Appended before the status is looked at, so the output of the last call is kept whether it
    // ended well or not.
    result.bytes.append(buffer, sizeof buffer - z.avail_out);
    if (status == Z_STREAM_END) {
      result.accepted = true;
      break;
    }
    if (status != Z_OK) break;
  }
  inflateEnd(&z);
  return result;
}

// A place between two blocks. Bits count from the start of the stream, lowest bit of each byte
// first.
struct boundary {
  uint64_t bit;
  size_t output;  // bytes decoded before it
  bool final;     // the block there is the final one
};

// Every block boundary of a stream, as zlib's inflate stops at them.
std::vector<boundary> zlib_boundaries(const std::string& stream) {
  std::vector<boundary> found;
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  // Overwritten by every call: only zlib's counters matter here, not the bytes.
  std::string sink(1 << 16, '\0');
  // Entry 0 is the stream's own start, so tests that want a boundary with output before it begin
  // at index 1.
  found.push_back(boundary{0, 0, false});
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(&sink[0]);
    z.avail_out = static_cast<uInt>(sink.size());
    // Z_BLOCK makes inflate return at the end of a block, but it also returns when the sink is
    // full, so the flags have to be checked next.
    const int status = inflate(&z, Z_BLOCK);
    if (status == Z_STREAM_END || status != Z_OK) break;
    // In data_type, 128 says that inflate stands just after a block and 64 that this block was the
    // final one. The start of the final block is thus recorded, while its end is not.
    if ((z.data_type & 128) && !(z.data_type & 64)) {
      // The low bits of data_type count the bits of the last byte taken that are still unused.
      // With 10 bytes taken and 3 bits unused, the boundary is at bit 10 * 8 - 3 = 77.
      const uint64_t bit = uint64_t{z.total_in} * 8 - (z.data_type & 7);
      // Recording a bit once keeps the list strictly rising. The stop bit test subtracts
      // neighbours and then one more, which would wrap around if two were equal.
      if (bit != found.back().bit) found.push_back(boundary{bit, z.total_out, false});
    }
  }
  inflateEnd(&z);
  return found;
}

// The same seed gives the same bytes on each run, so a failure can be repeated.
std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Text, random bytes and zeros in turn, as a tar of mixed files has them.
std::string mixed(size_t size, unsigned seed) {
  std::string out;
  for (unsigned part = 0; out.size() < size; ++part) {
    switch (part % 4) {
      case 0:
        out += varied_text(40000, seed + part);
        break;
      case 1:
        out += random_bytes(9000, seed + part);
        break;
      case 2:
        // The length of the run changes with the part: 5074 zeros for part 2, 5222 for part 6.
        out += std::string(5000 + part * 37, '\0');
        break;
      case 3:
        // The seed here does not depend on the part, so the same text comes back each time round,
        // followed by a short repeat at distance 3.
        out += varied_text(3000, seed) + "abcabcabcabc";
        break;
    }
  }
  // The last part usually overshoots, so the result is cut to exactly `size` bytes.
  out.resize(size);
  return out;
}

// ---- Running the decoder ----

struct decoder_deleter {
  // unique_ptr does not call its deleter for a null pointer, so a failed create leads to no
  // destroy.
  void operator()(deflate_decoder* d) const { deflate_decoder_destroy(d); }
};
using decoder_ptr = std::unique_ptr<deflate_decoder, decoder_deleter>;

// A test makes one decoder and calls deflate_start for each new run, so anything wrongly carried
// over from an earlier stream or a refusal would show up as a failure.
decoder_ptr make_decoder() {
  decoder_ptr d(deflate_decoder_create());
  EXPECT_NE(d, nullptr);
  return d;
}

// The data in a heap block of exactly their size, so that the sanitizers
// see any read past it.
struct exact_data {
  // An empty string still gets a block of one byte, while `size` stays 0.
  explicit exact_data(const std::string& bytes)
      : size(bytes.size()), block(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]) {
    memcpy(block.get(), bytes.data(), bytes.size());
  }
  // The decoder is given this pointer by deflate_start and goes on through later calls that do not
  // pass it again, so the exact_data must outlive the whole run.
  const uint8_t* data() const { return block.get(); }
  size_t size;
  std::unique_ptr<uint8_t[]> block;
};

// What a run gathered over one or more calls. run_bytes fills `bytes` and run_symbols fills
// `symbols`; the other one stays empty. `stop` begins as refused, which lets a loop that waits for
// last_block start on a fresh result.
struct run_result {
  deflate_stop stop = deflate_stop::refused;
  uint64_t bit = 0;
  size_t last_written = 0;  // by the call that stopped
  std::string bytes;
  std::vector<uint16_t> symbols;
  bool wrote_markers = false;
};

// Decodes `capacity` at a time until a stop other than output_full.
run_result run_bytes(deflate_decoder* d, size_t capacity, uint64_t stop_bit = UINT64_MAX) {
  run_result r;
  // The same buffer serves every call, so each piece overwrites the one before. A match that
  // reaches behind the current piece can be right only if the decoder keeps its own history.
  std::vector<uint8_t> buffer(capacity);
  for (;;) {
    const deflate_progress p = deflate_decode_bytes(d, buffer.data(), capacity, stop_bit);
    EXPECT_LE(p.written, capacity);
    r.bytes.append(reinterpret_cast<const char*>(buffer.data()), p.written);
    r.wrote_markers |= p.wrote_markers;
    // On output_full the next call carries on from where this one stopped, even within a match; no
    // new deflate_start is made.
    if (p.stop != deflate_stop::output_full) {
      r.stop = p.stop;
      r.bit = p.bit;
      r.last_written = p.written;
      return r;
    }
  }
}

// As run_bytes, but for 16-bit symbols, and able to give up after `calls` calls. When the calls
// run out first, `stop` is output_full and the decoder can be continued by the caller.
run_result run_symbols(deflate_decoder* d, size_t capacity, uint64_t stop_bit = UINT64_MAX,
                       size_t calls = SIZE_MAX) {
  run_result r;
  std::vector<uint16_t> buffer(capacity);
  for (size_t call = 0; call < calls; ++call) {
    const deflate_progress p = deflate_decode_symbols(d, buffer.data(), capacity, stop_bit);
    EXPECT_LE(p.written, capacity);
    // Only the `written` symbols are taken; the rest of the buffer may hold leftovers of the call
    // before.
    r.symbols.insert(r.symbols.end(), buffer.begin(), buffer.begin() + p.written);
    r.wrote_markers |= p.wrote_markers;
    r.stop = p.stop;
    r.bit = p.bit;
    r.last_written = p.written;
    if (p.stop != deflate_stop::output_full) break;
  }
  return r;
}

// Narrows symbols to bytes for runs with a known window. A value of 256 or more would be a marker,
// which must not occur there.
std::string plain(const std::vector<uint16_t>& symbols) {
  std::string out;
  for (uint16_t s : symbols) {
    EXPECT_LT(s, 256u);
    out += static_cast<char>(s);
  }
  return out;
}

// The 32 KiB before output[at], zeros before the output's start.
std::vector<uint8_t> window_before(const std::string& output, size_t at) {
  std::vector<uint8_t> window(deflate_window_size, 0);
  // The window is filled from its end, so its last byte is the one just before output[at]. With at
  // = 10, ten bytes go to the last ten places and zeros stay in front of them.
  const size_t have = at < deflate_window_size ? at : deflate_window_size;
  memcpy(window.data() + deflate_window_size - have, output.data() + at - have, have);
  return window;
}

// Turns symbols into bytes through deflate_resolve: a marker becomes the window byte whose index
// it carries, and a plain symbol keeps its value.
std::string resolved(const std::vector<uint16_t>& symbols, const std::vector<uint8_t>& window) {
  std::string out(symbols.size(), '\0');
  deflate_resolve(symbols.data(), symbols.size(), window.data(),
                  reinterpret_cast<uint8_t*>(&out[0]));
  return out;
}

// ---- Whole streams ----

struct named_data {
  const char* name;
  std::string bytes;
};

// From no data at all to sizes well past the 32 KiB window, and from bytes that hardly compress to
// a single long run.
std::vector<named_data> corpus() {
  return {{"empty", ""},
          {"one byte", "a"},
          {"random", random_bytes(70000, 3)},
          {"text", varied_text(120000, 4)},
          {"zeros", std::string(150000, '\0')},
          {"mixed", mixed(150000, 5)}};
}

// Six inputs, four strategies and ten levels give 240 streams, each decoded once as bytes and once
// as symbols. Both forms must give back the input and stop at the same bit.
TEST(DeflateDecoder, DecodesEveryLevelAndStrategyAsZlibDoes) {
  const struct {
    const char* name;
    int strategy;
  } strategies[] = {{"default", Z_DEFAULT_STRATEGY},
                    {"fixed", Z_FIXED},
                    {"huffman only", Z_HUFFMAN_ONLY},
                    {"rle", Z_RLE}};
  decoder_ptr d = make_decoder();
  for (const named_data& input : corpus())
    for (const auto& strategy : strategies)
      for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(std::string(input.name) + ", " + strategy.name + ", level " +
                     std::to_string(level));
        const std::string stream = zlib_deflate(input.bytes, level, strategy.strategy);
        const exact_data data(stream);
        // Start at bit 0 with no history. The last argument says whether the window is unknown;
        // false here, because nothing comes before the stream's start.
        deflate_start(d.get(), data.data(), data.size, 0, nullptr, 0, false);
        // One MiB is more than the largest input, so the bytes fit in a single call. The symbol
        // run below has room for 131072, so the 150000-byte inputs need more than one.
        const run_result bytes = run_bytes(d.get(), 1 << 20);
        ASSERT_EQ(bytes.stop, deflate_stop::last_block);
        ASSERT_EQ(bytes.bytes, input.bytes);
        // The final block may end inside a byte. An empty input in one fixed block takes 3 + 7 =
        // 10 bits, and (10 + 7) / 8 = 2 is its size in bytes.
        EXPECT_EQ((bytes.bit + 7) / 8, stream.size());
        EXPECT_FALSE(bytes.wrote_markers);

        deflate_start(d.get(), data.data(), data.size, 0, nullptr, 0, false);
        const run_result symbols = run_symbols(d.get(), 1 << 17);
        ASSERT_EQ(symbols.stop, deflate_stop::last_block);
        EXPECT_EQ(symbols.bit, bytes.bit);
        EXPECT_FALSE(symbols.wrote_markers);
        ASSERT_EQ(plain(symbols.symbols), input.bytes);
      }
}

// Cuts the output at every size from 1 to 300. A match is at most 258 bytes long, so small
// capacities spread one match over many calls, down to one byte at a time.
TEST(DeflateDecoder, OutputCutAtAnySizeJoinsUpToTheWhole) {
  const std::string input = mixed(6000, 7) + varied_text(3000, 8);
  const int levels[] = {0, 1, 6, 9};
  decoder_ptr d = make_decoder();
  for (int level : levels) {
    const std::string stream = zlib_deflate(input, level, Z_DEFAULT_STRATEGY);
    const exact_data data(stream);
    for (size_t capacity = 1; capacity <= 300; ++capacity) {
      SCOPED_TRACE("level " + std::to_string(level) + ", capacity " + std::to_string(capacity));
      deflate_start(d.get(), data.data(), data.size, 0, nullptr, 0, false);
      const run_result bytes = run_bytes(d.get(), capacity);
      ASSERT_EQ(bytes.stop, deflate_stop::last_block);
      ASSERT_EQ(bytes.bytes, input);
      deflate_start(d.get(), data.data(), data.size, 0, nullptr, 0, false);
      const run_result symbols = run_symbols(d.get(), capacity);
      ASSERT_EQ(symbols.stop, deflate_stop::last_block);
      ASSERT_EQ(plain(symbols.symbols), input);
    }
  }
  // Larger pieces of a longer stream, where matches reach into the history.
  const std::string longer = mixed(400000, 9);
  const std::string stream = zlib_deflate(longer, 6, Z_DEFAULT_STRATEGY);
  const exact_data data(stream);
  // The sizes sit just below, at and just above 32 KiB, where a piece stops being shorter than the
  // window and begins to cover it fully.
  for (size_t capacity : {1000u, 4095u, 32767u, 32768u, 32769u, 65536u + 3}) {
    deflate_start(d.get(), data.data(), data.size, 0, nullptr, 0, false);
    const run_result bytes = run_bytes(d.get(), capacity);
    ASSERT_EQ(bytes.stop, deflate_stop::last_block) << capacity;
    ASSERT_EQ(bytes.bytes, longer) << capacity;
  }
}

TEST(DeflateDecoder, StopsAtEachBoundaryAtOrAfterTheStopBit) {
  const std::string input = mixed(200000, 10);
  // Memory level 1 gives zlib a small symbol buffer, so it ends blocks often and the stream has
  // many boundaries.
  const std::string stream = zlib_deflate(input, 6, Z_DEFAULT_STRATEGY, 1);
  const std::vector<boundary> boundaries = zlib_boundaries(stream);
  ASSERT_GT(boundaries.size(), 20u);
  const exact_data data(stream);
  decoder_ptr d = make_decoder();
  // The only deflate_start of this test: every run below goes on from the boundary at which the
  // one before it stopped.
  deflate_start(d.get(), data.data(), data.size, 0, nullptr, 0, false);
  std::string out;
  // The stop bit varies with i % 3: just after the boundary before, about midway, or exactly on
  // this one. For boundaries at 100 and 201 that gives 101, 151 and 201, and all three must stop
  // at 201.
  for (size_t i = 1; i < boundaries.size(); ++i) {
    // Any stop bit after the boundary before lands on this one.
    const uint64_t stop_bit =
        boundaries[i - 1].bit + 1 + (boundaries[i].bit - boundaries[i - 1].bit - 1) * (i % 3) / 2;
    const run_result r = run_bytes(d.get(), 1 << 16, stop_bit);
    out += r.bytes;
    ASSERT_EQ(r.stop, deflate_stop::boundary) << i;
    ASSERT_EQ(r.bit, boundaries[i].bit) << i;
    // The output so far must match zlib's count too, so no byte of the next block has been handed
    // out early.
    ASSERT_EQ(out.size(), boundaries[i].output) << i;
  }
  // The last recorded boundary is the start of the final block, so this run without a stop bit
  // decodes that block alone.
  const run_result rest = run_bytes(d.get(), 1 << 16);
  EXPECT_EQ(rest.stop, deflate_stop::last_block);
  EXPECT_EQ(out + rest.bytes, input);
}

// ---- Starting without the window ----

struct boundary_stream {
  const char* name;
  std::string input;
  std::string stream;
};

// One input in three encodings, so that starting in the middle is tried for dynamic, fixed and
// stored blocks. Memory level 2 keeps the blocks short where they are compressed.
std::vector<boundary_stream> boundary_streams() {
  const std::string input = mixed(300000, 11);
  return {{"dynamic", input, zlib_deflate(input, 6, Z_DEFAULT_STRATEGY, 2)},
          {"fixed", input, zlib_deflate(input, 6, Z_FIXED, 2)},
          {"stored", input, zlib_deflate(input, 0, Z_DEFAULT_STRATEGY)}};
}

TEST(DeflateDecoder, FromABoundaryWithoutTheWindowResolvesToZlibsBytes) {
  decoder_ptr d = make_decoder();
  for (const boundary_stream& s : boundary_streams()) {
    const std::vector<boundary> boundaries = zlib_boundaries(s.stream);
    ASSERT_GT(boundaries.size(), 3u) << s.name;
    const exact_data data(s.stream);
    // Every start decodes to the end of the stream, so at most 12 starts are spread over it: with
    // 100 boundaries the step is 9, giving 1, 10, 19 and so on up to 91.
    for (size_t i = 1; i < boundaries.size(); i += 1 + boundaries.size() / 12) {
      SCOPED_TRACE(std::string(s.name) + ", boundary " + std::to_string(i));
      const boundary& b = boundaries[i];
      // True marks the window as unknown: the run writes markers for what it copies from before
      // the boundary, and so has to use symbols instead of bytes.
      deflate_start(d.get(), data.data(), data.size, b.bit, nullptr, 0, true);
      const run_result r = run_symbols(d.get(), 1 << 16);
      ASSERT_EQ(r.stop, deflate_stop::last_block);
      // For a boundary less than 32 KiB into the output, the window is zeros in front. A valid
      // stream does not reach behind its start, so no marker should point at those zeros.
      ASSERT_EQ(resolved(r.symbols, window_before(s.input, b.output)), s.input.substr(b.output));
    }
  }
}

TEST(DeflateDecoder, GoesOnInBytesOnceTheWindowIsLearnedOrSettled) {
  // Random bytes with pieces repeated from close behind: matches stop
  // reaching the window soon after the start.
  std::string text = random_bytes(2000, 21);
  std::mt19937 generator(22);
  while (text.size() < 400000) {
    // The copied piece starts between 101 and 2000 bytes back, so its 100 bytes lie wholly within
    // the text that is already there.
    text += text.substr(text.size() - 2000 + generator() % 1900, 100);
    // The text grows by 1000 bytes a round, so its size gives each round a new seed and the random
    // part differs from the ones before.
    text += random_bytes(900, static_cast<unsigned>(text.size()));
  }
  const boundary_stream s{"text", text, zlib_deflate(text, 6, Z_DEFAULT_STRATEGY, 2)};
  const std::vector<boundary> boundaries = zlib_boundaries(s.stream);
  const exact_data data(s.stream);
  decoder_ptr d = make_decoder();
  size_t tried = 0;
  size_t settled_before_the_end = 0;
  for (const boundary& b : boundaries) {
    // Boundaries without a full window before them are passed over and, through the short circuit,
    // not counted. The first four of the others are used.
    if (b.output < deflate_window_size || ++tried > 4) continue;
    SCOPED_TRACE(b.output);
    const std::vector<uint8_t> window = window_before(s.input, b.output);
    const std::string expected = s.input.substr(b.output);

    // Bytes are refused while the window is unknown.
    deflate_start(d.get(), data.data(), data.size, b.bit, nullptr, 0, true);
    EXPECT_FALSE(deflate_window_settled(d.get()));
    uint8_t byte;
    // A refusal lasts until the next deflate_start, which is why the part below starts again from
    // the same bit.
    EXPECT_EQ(deflate_decode_bytes(d.get(), &byte, 1, UINT64_MAX).stop, deflate_stop::refused);

    // Told the window after a part (perhaps mid-match), it goes on in bytes.
    deflate_start(d.get(), data.data(), data.size, b.bit, nullptr, 0, true);
    // Three calls of 777 give 2331 symbols, enough to hold repeats that reach back before the
    // boundary, so markers are expected.
    const run_result first = run_symbols(d.get(), 777, UINT64_MAX, 3);
    ASSERT_EQ(first.stop, deflate_stop::output_full);
    EXPECT_TRUE(first.wrote_markers);
    // The window handed over is the one before the bit where decoding started, not before the
    // current position, although 2331 symbols have been written since.
    deflate_learn_window(d.get(), window.data());
    EXPECT_TRUE(deflate_window_settled(d.get()));
    const run_result learned = run_bytes(d.get(), 5000);
    ASSERT_EQ(learned.stop, deflate_stop::last_block);
    // The symbols written earlier still hold markers and are resolved by the caller; the bytes
    // that follow need nothing more.
    EXPECT_EQ(resolved(first.symbols, window) + learned.bytes, expected);

    // Or once 32 KiB without markers have passed, without being told.
    deflate_start(d.get(), data.data(), data.size, b.bit, nullptr, 0, true);
    run_result symbols;
    // One call at a time, so that the decoder is asked after each piece whether it has settled.
    while (!deflate_window_settled(d.get()) && symbols.stop != deflate_stop::last_block) {
      const run_result part = run_symbols(d.get(), 4096, UINT64_MAX, 1);
      symbols.symbols.insert(symbols.symbols.end(), part.symbols.begin(), part.symbols.end());
      symbols.stop = part.stop;
    }
    std::string rest;
    // If the stream ended first, the symbols are the whole output and `rest` stays empty.
    if (symbols.stop != deflate_stop::last_block) {
      ++settled_before_the_end;
      const run_result settled = run_bytes(d.get(), 65536);
      ASSERT_EQ(settled.stop, deflate_stop::last_block);
      rest = settled.bytes;
    }
    EXPECT_EQ(resolved(symbols.symbols, window) + rest, expected);
  }
  // Without this, the test could pass although no start ever changed over to bytes unaided.
  EXPECT_GT(settled_before_the_end, 0u);
}

TEST(DeflateDecoder, FromABoundaryWithKnownHistoryOfAnySize) {
  const std::string input = mixed(120000, 12);
  const std::string stream = zlib_deflate(input, 6, Z_DEFAULT_STRATEGY, 1);
  const std::vector<boundary> boundaries = zlib_boundaries(stream);
  const exact_data data(stream);
  decoder_ptr d = make_decoder();
  for (size_t i = 1; i < boundaries.size(); i += 1 + boundaries.size() / 40) {
    const boundary& b = boundaries[i];
    SCOPED_TRACE(b.output);
    // History is all the output so far, up to one window. It points straight into the input and
    // ends at the boundary, as the bytes just before the start bit.
    const size_t known = b.output < deflate_window_size ? b.output : deflate_window_size;
    deflate_start(d.get(), data.data(), data.size, b.bit,
                  reinterpret_cast<const uint8_t*>(input.data()) + b.output - known, known, false);
    // With the history given, the window is settled from the start, so bytes can be asked for at
    // once.
    EXPECT_TRUE(deflate_window_settled(d.get()));
    const run_result r = run_bytes(d.get(), 1 << 16);
    ASSERT_EQ(r.stop, deflate_stop::last_block);
    ASSERT_EQ(r.bytes, input.substr(b.output));
  }
}

// ---- Cut short ----

TEST(DeflateDecoder, DataCutShortAreNeverTakenNorReadPast) {
  const std::string input = mixed(3000, 13);
  const int levels[] = {0, 1, 6};
  decoder_ptr d = make_decoder();
  for (int level : levels) {
    const std::string stream = zlib_deflate(input, level, Z_DEFAULT_STRATEGY, 1);
    const std::vector<boundary> boundaries = zlib_boundaries(stream);
    // Every proper prefix of the stream is tried, the empty one included.
    for (size_t size = 0; size < stream.size(); ++size) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(size) + " bytes");
      const exact_data data(stream.substr(0, size));
      deflate_start(d.get(), data.data(), data.size, 0, nullptr, 0, false);
      // The capacity is far above the 3000 bytes of input, so one call does the whole run and
      // last_written counts all of its output.
      const run_result r = run_bytes(d.get(), 1 << 16);
      ASSERT_EQ(r.stop, deflate_stop::input_short);
      // It stands at the last whole block's end, with what came before it.
      size_t last = 0;
      while (last + 1 < boundaries.size() && boundaries[last + 1].bit <= uint64_t{size} * 8) ++last;
      EXPECT_LE(r.bit, boundaries[last].bit);
      EXPECT_EQ(r.last_written, r.bytes.size() - (r.bytes.size() - r.last_written));
      // What was written must be a true beginning of the input, wherever the cut fell.
      ASSERT_EQ(input.compare(0, r.last_written, r.bytes, 0, r.last_written), 0);
    }
  }
}

// ---- The block finder ----

unsigned block_type_at(const std::string& stream, uint64_t bit) {
  // Reads the three header bits, lowest first: bit 0 is the final flag and bits 1 and 2 are the
  // type. So 4 is a dynamic block and 0 a stored one, neither final; 2 would be fixed, and odd
  // values are final blocks.
  unsigned head = 0;
  for (unsigned i = 0; i < 3; ++i)
    head |= (static_cast<uint8_t>(stream[(bit + i) / 8]) >> ((bit + i) % 8) & 1) << i;
  return head;
}

TEST(DeflateFindBlock, FindsEveryRealBoundary) {
  for (const boundary_stream& s : boundary_streams()) {
    if (std::string(s.name) == "fixed") continue;  // the finder looks for dynamic and stored
    const std::vector<boundary> boundaries = zlib_boundaries(s.stream);
    const exact_data data(s.stream);
    size_t checked = 0;
    for (size_t i = 1; i < boundaries.size(); ++i) {
      const uint64_t bit = boundaries[i].bit;
      const unsigned head = block_type_at(s.stream, bit);
      if (head != 4 && head != 0) continue;  // final, or fixed
      SCOPED_TRACE(std::string(s.name) + " boundary at bit " + std::to_string(bit));
      // A range of a single bit: the finder must accept the real header itself.
      EXPECT_EQ(deflate_find_block(data.data(), data.size, bit, bit + 1), bit);
      const uint64_t found =
          deflate_find_block(data.data(), data.size, boundaries[i - 1].bit + 1, UINT64_MAX);
      // The search may stop earlier at a place that merely looks like a header, so the result need
      // not be this boundary; it must not skip past it.
      EXPECT_LE(found, bit);
      ++checked;
    }
    // Guards against a stream in which nearly every boundary was passed over and the loop proved
    // nothing.
    EXPECT_GE(checked, 3u) << s.name;
  }
}

TEST(DeflateFindBlock, NothingInRandomBytesOrPastTheLimit) {
  const std::string bytes = random_bytes(2000, 14);
  const exact_data data(bytes);
  // Candidates in random data are rare, and each one found is a header
  // that at least starts right.
  uint64_t bit = 0;
  size_t found = 0;
  for (;;) {
    // Each search goes on one bit after the last find, until UINT64_MAX says that nothing is left.
    bit = deflate_find_block(data.data(), data.size, bit, UINT64_MAX);
    if (bit == UINT64_MAX) break;
    EXPECT_TRUE(block_type_at(bytes, bit) == 4 || block_type_at(bytes, bit) == 0);
    ++found;
    ++bit;
  }
  // 2000 bytes offer 16000 bit positions, so fewer than ten finds shows how much the finder's
  // checks filter out.
  EXPECT_LT(found, 10u);
  const std::string stream = zlib_deflate(mixed(100000, 15), 6, Z_DEFAULT_STRATEGY);
  const std::vector<boundary> boundaries = zlib_boundaries(stream);
  ASSERT_GT(boundaries.size(), 2u);
  const exact_data real(stream);
  // The limit is exclusive: a range that begins and ends at a real boundary is empty, so even that
  // header is not reported.
  EXPECT_EQ(deflate_find_block(real.data(), real.size, boundaries[1].bit, boundaries[1].bit),
            UINT64_MAX);
}

// ---- Blocks refused, blocks taken, as both decoders take them ----

struct bit_writer {
  std::string bytes;
  uint64_t bits = 0;
  // Writes the lowest bit first and starts a new zero byte whenever the last one is full.
  void put(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i, ++bits) {
      if (bits % 8 == 0) bytes += '\0';
      // Shifting a 32-bit value by 32 or more is undefined, so counts above 32 write zeros for the
      // rest, as put(0, 40) does.
      if (i < 32 && (value >> i & 1))
        bytes.back() = static_cast<char>(bytes.back() | 1 << (bits % 8));
    }
  }
  // A Huffman code goes most significant bit first.
  void put_code(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) put(code >> i & 1, 1);
  }
  // Fills the current byte with zero bits, as a stored block needs before its LEN; nothing is
  // written when already aligned.
  void align() {
    while (bits % 8 != 0) put(0, 1);
  }
};

// Codes and lengths by symbol. A symbol of length 0 has no code and writes no bits; one past the
// end makes at() throw.
struct code {
  std::vector<uint32_t> codes;
  std::vector<uint8_t> lengths;
  void put(bit_writer& w, unsigned symbol) const {
    w.put_code(codes.at(symbol), lengths.at(symbol));
  }
};

// Gives out codes by length, and within a length by symbol. Four lengths of 2 get 00, 01, 10 and
// 11. The lengths are not checked, so broken sets can be written: for {1, 1, 1} the third code is
// 2, of which put_code writes the low bit, 0.
code canonical(const std::vector<uint8_t>& lengths) {
  code c{std::vector<uint32_t>(lengths.size()), lengths};
  unsigned next[17] = {0};
  unsigned counts[17] = {0};
  for (uint8_t l : lengths) counts[l]++;
  // Symbols without a code must not push up the first code of length 1.
  counts[0] = 0;
  for (unsigned l = 1, value = 0; l <= 16; ++l) {
    value = (value + counts[l - 1]) << 1;
    next[l] = value;
  }
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) c.codes[s] = next[lengths[s]]++;
  return c;
}

const unsigned length_extra_bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Symbols 0 to 3 have none, then the count rises by one every two symbols: 4 has 1, 7 has 2, 29
// has 13.
unsigned distance_extra_bits(unsigned symbol) { return symbol < 4 ? 0 : (symbol - 2) / 2; }

// A symbol of the block body: a literal/length symbol, and after a length
// its distance symbol (none written for no_distance); the length's extra
// bits as given, the distance's zeros.
enum : unsigned { no_distance = 99 };
// {'a'} is a literal, {257, 1} copies 3 bytes from 2 back, and {284, 0, 31} copies 227 + 31 = 258
// bytes from 1 back.
struct token {
  unsigned litlen;
  unsigned distance = 0;
  unsigned length_extra = 0;
};

void put_body(bit_writer& w, const code& litlen, const code& distance,
              const std::vector<token>& body) {
  for (const token& t : body) {
    litlen.put(w, t.litlen);
    // Literals and the end of block, 256, have nothing after their code.
    if (t.litlen < 257) continue;
    // The fixed code can also write 286 and 287, which lie past the table and get no extra bits.
    w.put(t.length_extra, t.litlen < 286 ? length_extra_bits[t.litlen - 257] : 0);
    if (t.distance == no_distance) continue;
    distance.put(w, t.distance);
    // Zero extra bits choose the smallest distance of the symbol: 4 back for symbol 3, 13 back for
    // symbol 7.
    w.put(0, t.distance < 30 ? distance_extra_bits(t.distance) : 0);
  }
}

code fixed_litlen() {
  std::vector<uint8_t> lengths(288);
  // All 288 symbols get a code, 286 and 287 included, so the cases below can write these two
  // although no valid block uses them.
  for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return canonical(lengths);
}

void put_fixed(bit_writer& w, bool final, const std::vector<token>& body) {
  w.put(final, 1);
  w.put(1, 2);
  put_body(w, fixed_litlen(), canonical(std::vector<uint8_t>(32, 5)), body);
}

// A dynamic block to be written by put_dynamic. With the overrides left at -1 or empty, the header
// is worked out from the two length lists; setting one makes the header say something else.
struct dynamic_block {
  std::vector<uint8_t> litlen;    // HLIT + 257 lengths
  std::vector<uint8_t> distance;  // HDIST + 1
  std::vector<token> body;
  // Overrides: the header fields as written, the code length code's
  // lengths, and its symbols (with their extra bits' value) as written.
  int hlit_field = -1;
  int hdist_field = -1;
  std::vector<uint8_t> code_length_lengths;
  std::vector<std::pair<unsigned, unsigned>> length_symbols;
};

const unsigned code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

void put_dynamic(bit_writer& w, bool final, const dynamic_block& block) {
  w.put(final, 1);
  w.put(2, 2);
  // The fields hold the counts less 257 and less 1: 258 literal/length codes are written as 1, and
  // two distance codes also as 1.
  w.put(block.hlit_field >= 0 ? block.hlit_field : static_cast<int>(block.litlen.size()) - 257, 5);
  w.put(block.hdist_field >= 0 ? block.hdist_field : static_cast<int>(block.distance.size()) - 1,
        5);
  // 0..15 of length 5, 16 of 2, 17 and 18 of 3: complete.
  std::vector<uint8_t> cl = block.code_length_lengths;
  // Sixteen codes of 5 bits take 16/32, one of 2 bits 1/4 and two of 3 bits 1/8 each, which adds
  // up to exactly 1.
  if (cl.empty()) {
    cl.assign(19, 5);
    cl[16] = 2;
    cl[17] = 3;
    cl[18] = 3;
  }
  // The field is the count less 4, so 15 announces all 19 lengths.
  w.put(15, 4);
  for (unsigned i = 0; i < 19; ++i) w.put(cl[code_length_order[i]], 3);
  const code cl_code = canonical(cl);
  std::vector<std::pair<unsigned, unsigned>> symbols = block.length_symbols;
  // Without an override each length is sent as its own symbol, literal/length first and distances
  // straight after, with no repeat codes.
  if (symbols.empty()) {
    for (uint8_t l : block.litlen) symbols.push_back({l, 0});
    for (uint8_t l : block.distance) symbols.push_back({l, 0});
  }
  for (const auto& s : symbols) {
    cl_code.put(w, s.first);
    if (s.first == 16) w.put(s.second, 2);
    if (s.first == 17) w.put(s.second, 3);
    if (s.first == 18) w.put(s.second, 7);
  }
  // The body is coded with the block's own lengths even when an override has made the header
  // disagree with them.
  put_body(w, canonical(block.litlen), canonical(block.distance), block.body);
}

// Literal/length lengths: 'a', 'b', end of block and length 3 at 2 bits.
std::vector<uint8_t> four_litlen_codes() {
  std::vector<uint8_t> lengths(258, 0);
  // The four codes get 00, 01, 10 and 11 in symbol order, so every two bits mean something and the
  // code is complete.
  lengths['a'] = lengths['b'] = lengths[256] = lengths[257] = 2;
  return lengths;
}

const std::vector<uint8_t> two_distance_codes = {1, 1};

// A valid block that decodes to "ababa": two literals, then 3 bytes copied from 2 back. The cases
// below start from it and change what they are about.
dynamic_block good_dynamic() {
  return dynamic_block{
      four_litlen_codes(), two_distance_codes, {{'a'}, {'b'}, {257, 1}, {256}}, -1, -1, {}, {}};
}

// A stored block "ok" that is not final, so that the block under test
// starts at bit 56 with two bytes before it.
bit_writer with_prefix() {
  bit_writer w;
  // Three header bits and five of padding, LEN 2, its complement 0xfffd and two letters: 8 + 16 +
  // 16 + 16 = 56 bits.
  w.put(0, 3);
  w.align();
  w.put(2, 16);
  w.put(0xfffd, 16);
  w.put('o', 8);
  w.put('k', 8);
  return w;
}

// `write` puts the block under test after the prefix; it is a plain function pointer, which the
// lambdas convert to because they capture nothing.
struct malformed_case {
  const char* name;
  void (*write)(bit_writer& w);
  size_t history = 0;  // bytes of known history before the prefix
};

const malformed_case malformed_cases[] = {
    {"reserved block type",
     [](bit_writer& w) {
       w.put(1, 1);
       w.put(3, 2);
       // Bits after the header make sure that the type is what gets refused, not a lack of input.
       w.put(0, 16);
     }},
    {"stored LEN not ~NLEN",
     [](bit_writer& w) {
       w.put(1, 1);
       w.put(0, 2);
       w.align();
       w.put(5, 16);
       // The complement of 5 is 0xfffa, so this is off by one bit pattern only; the five bytes
       // that LEN asks for do follow.
       w.put(0xfff9, 16);
       w.put(0, 40);
     }},
    {"HLIT 287",
     [](bit_writer& w) {
       dynamic_block b = good_dynamic();
       // 30 + 257 = 287, one above the 286 codes a block may have.
       b.hlit_field = 30;
       put_dynamic(w, true, b);
     }},
    {"HDIST 31",
     [](bit_writer& w) {
       dynamic_block b = good_dynamic();
       // 30 + 1 = 31, one above the 30 distance codes allowed.
       b.hdist_field = 30;
       put_dynamic(w, true, b);
     }},
    {"fixed literal/length 286",
     [](bit_writer& w) {
       put_fixed(w, true, {{'a'}, {286, 0}, {256}});
     }},
    {"fixed literal/length 287",
     [](bit_writer& w) {
       put_fixed(w, true, {{'a'}, {287, 0}, {256}});
     }},
    {"fixed distance 30",
     [](bit_writer& w) {
       put_fixed(w, true, {{'a'}, {257, 30}, {256}});
     }},
    {"fixed distance 31",
     [](bit_writer& w) {
       put_fixed(w, true, {{'a'}, {257, 31}, {256}});
     }},
    {"code length code incomplete",
     [](bit_writer& w) {
       dynamic_block b = good_dynamic();
       b.code_length_lengths.assign(19, 5);
       b.code_length_lengths[16] = 2;
       b.code_length_lengths[17] = 3;
       // 16/32 + 1/4 + 1/8 + 1/16 = 15/16, so one 4-bit pattern is left without a symbol.
       b.code_length_lengths[18] = 4;
       put_dynamic(w, true, b);
     }},
    {"code length code over-subscribed",
     [](bit_writer& w) {
       dynamic_block b = good_dynamic();
       b.code_length_lengths.assign(19, 5);
       b.code_length_lengths[16] = 2;
       // 16/32 + 1/4 + 1/4 + 1/8 = 9/8, more than the bits can tell apart.
       b.code_length_lengths[17] = 2;
       b.code_length_lengths[18] = 3;
       put_dynamic(w, true, b);
     }},
    {"repeat with no length before it",
     [](bit_writer& w) {
       dynamic_block b = good_dynamic();
       b.length_symbols = {{16, 0}};
       put_dynamic(w, true, b);
     }},
    {"repeat past the lengths",
     [](bit_writer& w) {
       dynamic_block b = good_dynamic();
       // These 258 lengths and the single one after them make 259 of the 260 announced.
       for (uint8_t l : b.litlen) b.length_symbols.push_back({l, 0});
       b.length_symbols.push_back({1, 0});
       b.length_symbols.push_back({16, 0});  // 3 more where one is left
       put_dynamic(w, true, b);
     }},
    {"no end-of-block code",
     [](bit_writer& w) {
       dynamic_block b = good_dynamic();
       b.litlen[256] = 0;
       // 'c' takes over the place of 256, so the code stays complete and the lack of an end of
       // block is the only fault.
       b.litlen['c'] = 2;
       b.body = {{'a'}};
       put_dynamic(w, true, b);
     }},
    {"literal/length code over-subscribed",
     [](bit_writer& w) {
       dynamic_block b = good_dynamic();
       // Five codes of 2 bits come to 5/4.
       b.litlen['c'] = 2;
       put_dynamic(w, true, b);
     }},
    {"literal/length code incomplete",
     [](bit_writer& w) {
       dynamic_block b = good_dynamic();
       // 3/4 + 1/8 = 7/8.
       b.litlen['b'] = 3;
       put_dynamic(w, true, b);
     }},
    {"distance code incomplete",
     [](bit_writer& w) {
       dynamic_block b = good_dynamic();
       // 1/2 + 1/4 = 3/4. Unlike a single code of one bit, an incomplete set of two codes is
       // refused.
       b.distance = {1, 0, 2};
       b.body = {{'a'}, {257, 0}, {256}};
       put_dynamic(w, true, b);
     }},
    {"distance code over-subscribed",
     [](bit_writer& w) {
       dynamic_block b = good_dynamic();
       b.distance = {1, 1, 1};
       b.body = {{'a'}, {257, 0}, {256}};
       put_dynamic(w, true, b);
     }},
    {"the single distance code's missing code turns up",
     [](bit_writer& w) {
       dynamic_block b = good_dynamic();
       b.distance = {1};
       // The body stops after the length, so that the bit written by hand below stands where the
       // distance code belongs.
       b.body = {{'a'}, {257, no_distance}};
       put_dynamic(w, true, b);
       w.put(1, 1);  // the code no symbol has
       w.put(0, 16);
     }},
    {"distance before the member's start",
     [](bit_writer& w) {
       // Symbol 3 is 4 back, but only "ok" and 'a', 3 bytes, come before it.
       put_fixed(w, true, {{'a'}, {257, 3}, {256}});
     }},
    {"distance before the known history",
     [](bit_writer& w) {
       // 9 bytes of history, "ok" and 'a' make 12, so 13 back misses by one.
       put_fixed(w, true, {{'a'}, {257, 7}, {256}});
     },  // 13 back
     9},
};

// The finder tests many positions at once: a header is found at whatever
// bit it begins, across the words it reads, and not before from_bit nor
// at or past limit_bit. One bits before it begin no header.
TEST(DeflateFindBlock, FindsAHeaderAtEveryBitOffset) {
  struct header_case {
    const char* name;
    void (*write)(bit_writer& w);
  };
  const header_case cases[] = {
      {"dynamic", [](bit_writer& w) { put_dynamic(w, false, good_dynamic()); }},
      {"stored",
       [](bit_writer& w) {
         w.put(0, 3);
         w.align();
         w.put(2, 16);
         w.put(0xfffd, 16);
         w.put('o', 8);
         w.put('k', 8);
       }},
  };
  for (const header_case& c : cases) {
    // 120 offsets take the header through every position within a byte and across a 64-bit word.
    for (unsigned offset = 0; offset < 120; ++offset) {
      SCOPED_TRACE(std::string(c.name) + " at bit " + std::to_string(offset));
      bit_writer w;
      // With ones in front, every earlier position begins with a set final bit and is no
      // candidate, so the first find must be the header itself.
      for (unsigned i = 0; i < offset; ++i) w.put(1, 1);
      c.write(w);
      w.put(0xff, 8);
      const exact_data data(w.bytes);
      EXPECT_EQ(deflate_find_block(data.data(), data.size, 0, UINT64_MAX), offset);
      EXPECT_EQ(deflate_find_block(data.data(), data.size, offset, offset + 1), offset);
      EXPECT_EQ(deflate_find_block(data.data(), data.size, 0, offset), UINT64_MAX);
      EXPECT_GT(deflate_find_block(data.data(), data.size, offset + 1, UINT64_MAX), offset);
    }
  }
}

TEST(DeflateDecoder, RefusesWhatBothDecodersWouldNotTakeAlike) {
  decoder_ptr d = make_decoder();
  for (const malformed_case& c : malformed_cases) {
    SCOPED_TRACE(c.name);
    bit_writer w = with_prefix();
    const uint64_t block_bit = w.bits;
    c.write(w);
    const std::string history(c.history, 'h');
    // The case is a fault for zlib as well (given no history).
    if (c.history == 0) {
      // Skipped for cases with history, which zlib_inflate has no way to be given.
      EXPECT_FALSE(zlib_inflate(w.bytes).accepted);
    }
    const exact_data data(w.bytes);
    for (bool symbols : {false, true}) {
      deflate_start(d.get(), data.data(), data.size, 0,
                    reinterpret_cast<const uint8_t*>(history.data()), history.size(), false);
      const run_result r = symbols ? run_symbols(d.get(), 4096) : run_bytes(d.get(), 4096);
      EXPECT_EQ(r.stop, deflate_stop::refused);
      // The decoder reports where the refused block begins, not where in it the fault was met.
      EXPECT_EQ(r.bit, block_bit);
      // Only "ok" counts as written, even where the bad block had already yielded an 'a' before
      // its fault.
      EXPECT_EQ(r.last_written, 2u);
      // It stays refused.
      uint8_t byte;
      const deflate_progress again = deflate_decode_bytes(d.get(), &byte, 1, UINT64_MAX);
      EXPECT_EQ(again.stop, deflate_stop::refused);
      EXPECT_EQ(again.written, 0u);
    }
  }
}

// What both zlib and ISA-L take, with the same bytes, though it looks odd:
// the incomplete codes they take, and length 284 with all five extra bits
// set (258, which 285 codes too).
TEST(DeflateDecoder, TakesWhatBothDecodersTakeAlike) {
  // A literal/length code with a single 1-bit symbol, the end of block: incomplete, yet taken.
  std::vector<uint8_t> only_end(257, 0);
  only_end[256] = 1;
  const dynamic_block cases[] = {
      {four_litlen_codes(), {1}, {{'a'}, {257, 0}, {'b'}, {256}}, -1, -1, {}, {}},
      {four_litlen_codes(), {0, 1}, {{'a'}, {'b'}, {257, 1}, {256}}, -1, -1, {}, {}},
      {four_litlen_codes(), {0}, {{'a'}, {'b'}, {256}}, -1, -1, {}, {}},
      {only_end, {0}, {{256}}, -1, -1, {}, {}},
      {only_end, {1}, {{256}}, -1, -1, {}, {}},
  };
  // One more than the table, for the fixed block written last.
  std::vector<bit_writer> streams(sizeof cases / sizeof cases[0] + 1);
  for (size_t i = 0; i + 1 < streams.size(); ++i) put_dynamic(streams[i], true, cases[i]);
  put_fixed(streams.back(), true, {{'a'}, {284, 0, 31}, {256}});
  decoder_ptr d = make_decoder();
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(i);
    const bit_writer& w = streams[i];
    const zlib_result zlib = zlib_inflate(w.bytes);
    ASSERT_TRUE(zlib.accepted);
    const exact_data data(w.bytes);
    deflate_start(d.get(), data.data(), data.size, 0, nullptr, 0, false);
    const run_result r = run_bytes(d.get(), 1000);
    EXPECT_EQ(r.stop, deflate_stop::last_block);
    // Compared with what zlib itself produced, so the expected bytes need not be spelled out for
    // each case.
    EXPECT_EQ(r.bytes, zlib.bytes);
  }
  // One literal and a match of 258 give 259.
  EXPECT_EQ(zlib_inflate(streams.back().bytes).bytes, std::string(259, 'a'));
}

TEST(DeflateResolve, ReplacesMarkersAndKeepsBytes) {
  std::vector<uint8_t> window(deflate_window_size);
  // Multiplying by 7 makes neighbouring window bytes differ, so an index that is off by one shows
  // up.
  for (size_t j = 0; j < window.size(); ++j) window[j] = static_cast<uint8_t>(j * 7 + 3);
  std::mt19937 generator(16);
  // The sizes around 32 and the large ones are there to try both short tails and long stretches.
  for (size_t count : {0u, 1u, 31u, 32u, 33u, 1000u, 100000u}) {
    std::vector<uint16_t> symbols(count);
    std::string expected;
    for (size_t i = 0; i < count; ++i) {
      // Odd counts get a marker about one time in three and even counts one in fifty, so both
      // dense markers and long plain stretches occur.
      const bool marker = generator() % (count % 2 ? 3 : 50) == 0;
      const uint16_t j = static_cast<uint16_t>(generator() % deflate_window_size);
      const uint8_t byte = static_cast<uint8_t>(generator());
      symbols[i] = marker ? static_cast<uint16_t>(window_marker | j) : byte;
      expected += static_cast<char>(marker ? window[j] : byte);
    }
    EXPECT_EQ(resolved(symbols, window), expected) << count;
    // In place, over the symbols' own memory.
    std::vector<uint16_t> in_place = symbols;
    // Byte i lands at offset i while symbol i sits at offset 2 * i, so output written in order
    // does not overtake symbols still to be read.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(in_place.data());
    deflate_resolve(in_place.data(), count, window.data(), bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), count), expected) << count;
  }
}

}  // namespace
