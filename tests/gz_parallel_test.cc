// The parallel decoder against the sequential reader, call for call: the
// results, the bytes of every call, the verdict. Small chunks and a low
// start make every join, false start, member end inside a chunk and
// hand-back happen on inputs of a few hundred KiB, whatever the machine.
// Only what the two have read of the source may differ.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "input/cpu_count.h"
#include "input/gz_reader.h"
#include "input/member_decoder.h"
#include "support/gzip_builder.h"
#include "support/memory_stream.h"

namespace {

struct call_record {
  std::vector<int> results;
  std::string bytes;
  gz_end verdict = gz_end::complete;
};

const unsigned taken_pieces = UINT_MAX;

call_record record_calls(gz_reader* reader, const std::vector<unsigned>& schedule) {
  call_record record;
  std::vector<char> buffer(70000);
  for (size_t call = 0, ended = 0; ended < 3; ++call) {
    unsigned count = schedule[call % schedule.size()];
    if (count == taken_pieces) {
      unsigned char* pieces = nullptr;
      const unsigned got = gz_reader_take(reader, 512, 1 + call % 7, &pieces);
      for (unsigned i = 0; i < got; ++i) {
        record.results.push_back(512);
        record.bytes.append(reinterpret_cast<char*>(pieces) + 512 * i, 512);
      }
      if (got > 0) continue;
      count = 512;
    }
    const int got = gz_reader_read(reader, buffer.data(), count);
    record.results.push_back(got);
    if (got > 0) record.bytes.append(buffer.data(), static_cast<size_t>(got));
    if (got < 0 || (got == 0 && count > 0)) ++ended;
  }
  record.verdict = gz_reader_finish(reader);
  return record;
}

gz_parallel_setup small_setup(unsigned workers, size_t start_after, size_t chunk_size = 16384,
                              size_t output_cap = 64 * 1024) {
  gz_parallel_setup setup;
  setup.decoder.workers = workers;
  setup.decoder.chunk_size = chunk_size;
  setup.decoder.output_cap = output_cap;
  setup.start_after = start_after;
  return setup;
}

// Chunks of one input block and less (every block spans chunks), a cap
// that stops workers mid-chunk, a start after some blocks, one worker.
const std::vector<gz_parallel_setup> setups = {
    small_setup(3, 0), small_setup(2, 40000, 32768), small_setup(1, 0, 16384, 16 * 1024),
    small_setup(4, 16384, 49152, 1 << 20), small_setup(3, 0, 5000, 20000)};

const std::vector<std::vector<unsigned>> schedules = {{512}, {300, 512, 1, 70000, 4097},
                                                      {taken_pieces}};

std::vector<inflater_kind> decoders() {
  std::vector<inflater_kind> kinds = {inflater_kind::zlib};
  if (inflater_available(inflater_kind::isal)) kinds.push_back(inflater_kind::isal);
  return kinds;
}

// Compares the parallel reader with the sequential one on `input` from a
// source of type `stream`; false (after one message) at a difference.
template <typename stream>
bool agree(const std::string& input, const std::string& label,
           const std::vector<std::vector<unsigned>>& call_schedules = schedules,
           const std::vector<gz_parallel_setup>& parallel_setups = setups,
           const std::vector<inflater_kind>& kinds = decoders()) {
  for (inflater_kind kind : kinds) {
    for (const auto& schedule : call_schedules) {
      stream sequential_source(input);
      gz_reader* sequential = gz_reader_open_with(sequential_source.get(), "rb", kind);
      const call_record expected = record_calls(sequential, schedule);
      gz_reader_close(sequential);
      for (size_t s = 0; s < parallel_setups.size(); ++s) {
        stream parallel_source(input);
        gz_reader* parallel =
            gz_reader_open_parallel(parallel_source.get(), "rb", kind, parallel_setups[s]);
        const call_record got = record_calls(parallel, schedule);
        gz_reader_close(parallel);
        if (got.bytes != expected.bytes || got.results != expected.results ||
            got.verdict != expected.verdict) {
          size_t call = 0;
          while (call < got.results.size() && call < expected.results.size() &&
                 got.results[call] == expected.results[call])
            ++call;
          ADD_FAILURE() << label << ": setup " << s << ", decoder "
                        << (kind == inflater_kind::isal ? "isal" : "zlib") << ", schedule of "
                        << schedule.size() << ": bytes " << got.bytes.size() << " against "
                        << expected.bytes.size() << (got.bytes == expected.bytes ? " (same)" : "")
                        << (got.bytes.compare(0, expected.bytes.size(), expected.bytes) == 0 ||
                                    expected.bytes.compare(0, got.bytes.size(), got.bytes) == 0
                                ? " (one a prefix of the other)"
                                : " (differing)")
                        << ", verdict " << static_cast<int>(got.verdict) << " against "
                        << static_cast<int>(expected.verdict) << ", first different call "
                        << call << " (" << (call < got.results.size() ? got.results[call] : 99)
                        << " against "
                        << (call < expected.results.size() ? expected.results[call] : 99) << ")";
          return false;
        }
      }
    }
  }
  return true;
}

// Raw deflate of `data` through zlib with a strategy, and a full flush
// every `flush_every` bytes (0: none), as pigz --independent writes.
std::string deflate_with(const std::string& data, int level, int strategy,
                         size_t flush_every = 0) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
  std::string out(deflateBound(&z, data.size()) + data.size() / 1000 + 64, '\0');
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  size_t at = 0;
  do {
    size_t piece = data.size() - at;
    if (flush_every > 0 && piece > flush_every) piece = flush_every;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(piece);
    at += piece;
    deflate(&z, at == data.size() ? Z_FINISH : Z_FULL_FLUSH);
  } while (at < data.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A gzip member around raw deflate data.
std::string member_around(const std::string& deflated, const std::string& data,
                          const gzip_member_options& options = {}) {
  std::string member = gzip_header(options) + deflated;
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  const uint32_t size = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) member.push_back(static_cast<char>(crc >> (8 * i)));
  for (int i = 0; i < 4; ++i) member.push_back(static_cast<char>(size >> (8 * i)));
  return member;
}

// Text with long-range repeats and runs, so that matches reach back
// across chunk ends and markers fill whole stretches.
std::string mixed_data(size_t size, unsigned seed) {
  std::string text = varied_text(size / 2, seed);
  std::string data;
  while (data.size() < size) {
    data += text.substr(data.size() % 7777, 9000);
    data += std::string(3000 + data.size() % 500, 'z');
    data += varied_text(5000, seed + static_cast<unsigned>(data.size()));
  }
  data.resize(size);
  return data;
}

struct whole_case {
  const char* label;
  std::string input;
};

std::vector<whole_case> whole_cases() {
  const std::string text = varied_text(700000, 3);
  const std::string mixed = mixed_data(600000, 5);
  const std::string zeros(3000000, '\0');
  std::vector<whole_case> cases = {
      {"text, level 6", gzip_member(text)},
      {"text, level 1", gzip_member(text, {8, -1, "", "", "", false, 1})},
      {"text, level 9", gzip_member(text, {8, -1, "", "", "", false, 9})},
      {"mixed, level 6", gzip_member(mixed)},
      {"stored blocks", gzip_member(text, {8, -1, "", "", "", false, 0})},
      {"fixed Huffman only", member_around(deflate_with(text, 6, Z_FIXED), text)},
      {"run-length only", member_around(deflate_with(mixed, 6, Z_RLE), mixed)},
      {"independent blocks, as pigz --independent",
       member_around(deflate_with(text, 6, Z_DEFAULT_STRATEGY, 128 * 1024), text)},
      {"zeros: output beyond every cap", gzip_member(zeros)},
      {"every header field", gzip_member(text, all_header_fields())},
      {"tiny", gzip_member("hello")},
      {"empty member", gzip_member("")},
  };
  // Members back to back: long ones, with headers that chunk ends cut, and
  // bgzip's shape (many short members and an empty one at the end).
  std::string concatenated;
  for (unsigned i = 0; i < 4; ++i)
    concatenated += gzip_member(varied_text(150000 + 7000 * i, i), all_header_fields());
  cases.push_back({"four long members", concatenated});
  std::string bgzip_like;
  for (unsigned i = 0; i < 12; ++i) bgzip_like += gzip_member(varied_text(60000, 20 + i));
  bgzip_like += gzip_member("");
  cases.push_back({"bgzip-like members, empty last", bgzip_like});
  cases.push_back({"member then garbage", gzip_member(text) + "garbage after it"});
  return cases;
}

TEST(GzParallel, WholeInputsGiveTheSequentialResults) {
  for (const whole_case& c : whole_cases()) EXPECT_TRUE(agree<input_stream>(c.input, c.label));
}

// Cut, damaged and failing inputs: the sequential decoder meets each
// fault after the hand-back, so the bytes before it and the call that
// reports it are the same.
TEST(GzParallel, DamagedCutAndFailingInputsGiveTheSequentialResults) {
  const std::string text = varied_text(500000, 9);
  const std::string mixed = mixed_data(400000, 11);
  const std::vector<std::string> members = {gzip_member(text), gzip_member(mixed),
                                            gzip_member(text) + gzip_member(mixed)};
  const std::vector<std::vector<unsigned>> few = {{512}, {taken_pieces}};
  // A start at once, a start later with large chunks, chunks under a block,
  // and a cap that stops the first chunk's worker short of a cut, so that
  // the frontier starts again behind what it has handed out.
  const std::vector<gz_parallel_setup> some = {setups[0], setups[3], setups[4],
                                               small_setup(4, 4096, 16384, 65536)};
  for (size_t m = 0; m < members.size(); ++m) {
    const std::string& whole = members[m];
    for (size_t cut : {size_t{25000}, whole.size() / 3, whole.size() / 2 + 1, whole.size() - 9,
                       whole.size() - 4, whole.size() - 1}) {
      const std::string label = "member " + std::to_string(m) + " cut at " + std::to_string(cut);
      EXPECT_TRUE(agree<input_stream>(whole.substr(0, cut), label, few, some));
      EXPECT_TRUE(
          agree<failing_input_stream>(whole.substr(0, cut), label + ", failing", few, some));
    }
    for (size_t at : {size_t{40}, whole.size() / 5, whole.size() / 2, whole.size() - 30,
                      whole.size() - 6}) {
      for (unsigned char flip : {0x01, 0x80, 0xff}) {
        std::string damaged = whole;
        damaged[at] = static_cast<char>(damaged[at] ^ flip);
        EXPECT_TRUE(agree<input_stream>(
            damaged, "member " + std::to_string(m) + " flipped at " + std::to_string(at), few,
            some));
      }
    }
  }
}

std::string regression_input(const char* name) {
  const std::string here = __FILE__;
  const std::string path = here.substr(0, here.rfind('/')) + "/regression_inputs/" + name;
  std::string input;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << path;
    return input;
  }
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) input.append(buffer, count);
  fclose(file);
  return input;
}

// Inputs that once made the parallel reader differ, with the setup that
// showed it (tests/regression_inputs/README.md says what each found).
TEST(GzParallel, RegressionInputsGiveTheSequentialResults) {
  for (const char* name : {"parallel-restart-behind-handout.gz", "parallel-cut-last-call-short.gz",
                           "parallel-fault-met-at-resume.gz"})
    EXPECT_TRUE(agree<input_stream>(regression_input(name), name, {{512}},
                                    {small_setup(4, 4096, 16384, 65536)}));
  EXPECT_TRUE(agree<input_stream>(regression_input("parallel-cut-at-block-end.gz"),
                                  "parallel-cut-at-block-end.gz", {{512}},
                                  {small_setup(4, 0, 2048, 8192)}, {inflater_kind::zlib}));
  // With ISA-L these two still differ where it meets the damaged block
  // after the hand-back; with zlib they must agree.
  for (const char* name : {"parallel-isal-fault-early-after-handback.gz",
                           "parallel-isal-fault-late-after-handback.gz"})
    EXPECT_TRUE(agree<input_stream>(regression_input(name), name, {{512}},
                                    {small_setup(4, 4096, 16384, 65536)},
                                    {inflater_kind::zlib}));
}

TEST(CpuCount, ReadsQuotasAndCgroupPaths) {
  EXPECT_EQ(cpus_in_cpu_max("max 100000\n"), 0u);
  EXPECT_EQ(cpus_in_cpu_max("200000 100000\n"), 2u);
  EXPECT_EQ(cpus_in_cpu_max("150000 100000\n"), 2u);
  EXPECT_EQ(cpus_in_cpu_max("50000 100000\n"), 1u);
  EXPECT_EQ(cpus_in_cpu_max(""), 0u);
  EXPECT_EQ(cpus_in_cfs_quota("-1\n", "100000\n"), 0u);
  EXPECT_EQ(cpus_in_cfs_quota("400000\n", "100000\n"), 4u);
  EXPECT_EQ(cpus_in_cfs_quota("", ""), 0u);
  struct path_case {
    const char* cgroups;
    bool v2;
    const char* path;  // null: none
  };
  const path_case cases[] = {
      {"12:pids:/a\n4:cpu,cpuacct:/docker/abc\n0::/\n", false, "/docker/abc"},
      {"12:pids:/a\n4:cpu,cpuacct:/docker/abc\n0::/\n", true, "/"},
      {"3:cpuset:/x\n2:cpuacct,cpu:/y", false, "/y"},
      {"0::/user.slice/x.scope\n", true, "/user.slice/x.scope"},
      {"0::/user.slice/x.scope\n", false, nullptr},
      {"", true, nullptr},
  };
  for (const path_case& c : cases) {
    char path[64];
    const bool found = cgroup_path(c.cgroups, c.v2, path, sizeof path);
    EXPECT_EQ(found, c.path != nullptr) << c.cgroups;
    if (found && c.path) {
      EXPECT_STREQ(path, c.path) << c.cgroups;
    }
  }
  EXPECT_GE(usable_cpus(), 1u);
}

}  // namespace
