// Reading records and skipping entry data, from plain and gzip input.
#include "input/record_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/gzip_builder.h"
#include "support/memory_stream.h"
#include "support/wired_run.h"

namespace {

// Calls read_record and skip_entry_data directly on input held in memory, then checks the return
// value, the count of whole records and the error text. Each case builds its own fixture, so no
// count carries over. run is constructed from in.get() and err.get(), so both streams must stay
// declared before it, as members are constructed in declaration order.
struct reader_fixture {
  explicit reader_fixture(const std::string& bytes, bool gzip = false)
      : in(bytes), run(in.get(), nullptr, err.get(), gzip) {}
  input_stream in;
  output_stream err;
  wired_run run;
  unsigned char record[512];
};

// The 1,124 bytes hold two records and 100 bytes over. The tail fails the read without being
// counted, and a further call fails again.
TEST(ReadRecord, PlainInputCountsWholeRecordsOnly) {
  std::string input = std::string(512, 'a') + std::string(512, 'b') + std::string(100, 'c');
  reader_fixture f(input);
  ASSERT_TRUE(read_record(&f.run.input, f.record));
  EXPECT_EQ(f.record[0], 'a');
  ASSERT_TRUE(read_record(&f.run.input, f.record));
  EXPECT_EQ(f.record[511], 'b');
  EXPECT_FALSE(read_record(&f.run.input, f.record));  // partial tail
  EXPECT_FALSE(read_record(&f.run.input, f.record));
  EXPECT_EQ(f.run.input.counters.records_read, 2u);
  EXPECT_EQ(f.err.contents(), "");
}

// The members hold 300, 500 and 224 bytes, so the first record takes 300 + 212 and the second 288
// + 224. The ten zero bytes after the last member must not count as data.
TEST(ReadRecord, GzipRecordStraddlingTwoMembers) {
  std::string data(1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string input = gzip_member(data.substr(0, 300)) + gzip_member(data.substr(300, 500)) +
                      gzip_member(data.substr(800)) + std::string(10, '\0');
  reader_fixture f(input, true);
  ASSERT_TRUE(read_record(&f.run.input, f.record));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.record), 512), data.substr(0, 512));
  ASSERT_TRUE(read_record(&f.run.input, f.record));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.record), 512), data.substr(512));
  EXPECT_FALSE(read_record(&f.run.input, f.record));
  EXPECT_EQ(f.run.input.counters.records_read, 2u);
}

TEST(ReadRecord, GzipPartialTailIsNoRecord) {
  reader_fixture f(gzip_member(std::string(700, 'x')), true);
  EXPECT_TRUE(read_record(&f.run.input, f.record));
  EXPECT_FALSE(read_record(&f.run.input, f.record));
  EXPECT_EQ(f.run.input.counters.records_read, 1u);
}

// A size of 513 takes two records, and 0 takes none. The input has five, more than the largest
// case needs, so reading too far shows in the count.
TEST(SkipEntryData, ReadsCeilingOfSizeOverRecordSize) {
  struct {
    uint32_t size;
    uint32_t records;
  } cases[] = {{0, 0}, {1, 1}, {511, 1}, {512, 1}, {513, 2}, {1024, 2}, {1025, 3}};
  for (const auto& c : cases) {
    reader_fixture f(std::string(5 * 512, 'z'));
    EXPECT_TRUE(skip_entry_data(&f.run.input, f.run.output, f.record, c.size)) << c.size;
    EXPECT_EQ(f.run.input.counters.records_read, c.records) << c.size;
    EXPECT_EQ(f.err.contents(), "");
  }
}

// Adding 511 to this size before dividing would wrap in 32 bits and give no records at all.
TEST(SkipEntryData, LargestSizeReadsTwoToTheTwentyThirdRecords) {
  // 2^32 - 1 bytes of zeros, compressed, so the test stays small.
  std::string input;
  const std::string chunk = gzip_member(std::string(1 << 24, '\0'), {});
  for (int i = 0; i < 256; ++i) input += chunk;
  reader_fixture f(input, true);
  EXPECT_TRUE(skip_entry_data(&f.run.input, f.run.output, f.record, 0xFFFFFFFFu));
  EXPECT_EQ(f.run.input.counters.records_read, 1u << 23);
}

// 2000 bytes need four records, but one whole record and 100 bytes are there.
TEST(SkipEntryData, InputEndingInsideTheData) {
  reader_fixture f(std::string(512 + 100, 'q'));
  f.run.output.program_name = "prog";
  EXPECT_FALSE(skip_entry_data(&f.run.input, f.run.output, f.record, 2000));
  EXPECT_EQ(f.run.input.counters.records_read, 1u);
  EXPECT_EQ(f.err.contents(), "prog: unexpected EOF\n");
}

}  // namespace
