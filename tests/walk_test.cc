// The archive walk, driven in-process in list mode so that nothing is
// created: its ends, the checksum messages, counters and entry paths.
#include "walk/walk.h"

#include <gtest/gtest.h>

#include <string>

#include "support/memory_stream.h"
#include "support/tar_builder.h"
#include "support/wired_run.h"

namespace {

struct walk_result {
  bool normal_end;
  std::string out, err;
  // Records are 512 bytes. Headers, data and the zero record that ends the walk all count as read,
  // but a short or failed read does not. Entries count only headers whose checksum passed.
  uint64_t records_read, entries_seen;
};

// Each call wires up its own streams and run, so the counts and text in the result belong to this
// archive alone.
walk_result walk(const std::string& archive) {
  input_stream in(archive);
  output_stream out, err;
  wired_run run(in.get(), out.get(), err.get());
  run.options.list_only = true;
  walk_result result;
  result.normal_end = walk_archive(run.options, &run.input, &run.output);
  result.out = out.contents();
  result.err = err.contents();
  result.records_read = run.input.counters.records_read;
  result.entries_seen = run.input.counters.entries_seen;
  return result;
}

TEST(Walk, EndsAtFirstZeroByteOrFailedRead) {
  struct {
    const char* label;
    std::string archive;
    std::string listing;
    // For "a" holding "hello", the three records are its header, one data record and the first
    // zero record; the second zero record stays unread.
    uint32_t records_read, entries_seen;
  } cases[] = {
      {"zero record first", zero_record(), "", 1, 0},
      {"only the first of two end records is read",
       tar_archive({tar_file("a", "hello")}), "a\n", 3, 1},
      {"zero first byte, other bytes set",
       tar_header(tar_file("a")) + std::string(1, '\0') + std::string(511, 'x'), "a\n", 2, 1},
      {"no end record", tar_archive({tar_file("a", "12"), tar_file("b")}, 0), "a\nb\n", 3, 2},
      {"short last record", tar_archive({tar_file("a")}, 0) + std::string(100, 'x'), "a\n", 1, 1},
      {"empty input", "", "", 0, 0},
  };
  for (const auto& c : cases) {
    walk_result r = walk(c.archive);
    EXPECT_TRUE(r.normal_end) << c.label;
    EXPECT_EQ(r.out, c.listing) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
    EXPECT_EQ(r.records_read, c.records_read) << c.label;
    EXPECT_EQ(r.entries_seen, c.entries_seen) << c.label;
  }
}

TEST(Walk, ChecksumFailureWordingDependsOnEntriesSeen) {
  std::string bad = tar_header(tar_file("b"));
  // The stored sum sits in its own field at offset 148, so raising a name byte from 'b' to 'c'
  // leaves it unchanged.
  bad[0] = 'c';  // sum now one more than stored
  unsigned long stored = 0;
  sscanf(bad.c_str() + 148, "%lo", &stored);

  walk_result first = walk(bad + zero_record());
  EXPECT_FALSE(first.normal_end);
  EXPECT_EQ(first.err, "vext: not a tar archive\ncheck sum " + std::to_string(stored + 1) +
                           " != " + std::to_string(stored) + "\n");
  EXPECT_EQ(first.entries_seen, 0u);

  // The first entry has no data, so the bad header comes directly after it and is met with one
  // entry already seen.
  walk_result later = walk(tar_header(tar_file("a")) + bad + zero_record());
  EXPECT_FALSE(later.normal_end);
  EXPECT_EQ(later.out, "a\n");
  EXPECT_EQ(later.err, "vext: archive corrupted\ncheck sum " + std::to_string(stored + 1) +
                           " != " + std::to_string(stored) + "\n");
}

TEST(Walk, PlainTextIsNotATarArchive) {
  std::string text(600, 'x');
  walk_result r = walk(text);
  EXPECT_FALSE(r.normal_end);
  // The checksum field counts as eight spaces whatever it holds: 504 * 120 + 256 = 60736. Text
  // without octal digits gives a stored sum of 0.
  EXPECT_EQ(r.err, "vext: not a tar archive\ncheck sum " + std::to_string(512 * 'x' - 8 * 'x' + 8 * 32) +
                       " != 0\n");
}

TEST(Walk, PathsPrefixAndTrailingSlash) {
  tar_entry prefixed = tar_file("name");
  prefixed.prefix = "some/prefix";
  tar_entry dir = tar_file("d/");
  tar_entry old = tar_file("plain");
  // Without the ustar mark the prefix must not be joined to the name, so only "plain" is listed.
  old.ustar = false;
  old.prefix = "ignored";
  walk_result r = walk(tar_archive({prefixed, dir, old}));
  EXPECT_TRUE(r.normal_end);
  EXPECT_EQ(r.out, "some/prefix/name\nd\nplain\n");
}

TEST(Walk, EntryDataIsSkippedBySize) {
  // The data of the first entry looks like a header; it must not be read as one.
  std::string inner = tar_header(tar_file("inner"));
  // The extra byte makes the data 513 bytes, which takes two records and checks that the size is
  // rounded up.
  walk_result r = walk(tar_archive({tar_file("outer", inner + "x"), tar_file("next")}));
  EXPECT_EQ(r.out, "outer\nnext\n");
  EXPECT_EQ(r.records_read, 1u + 2 + 1 + 1);
}

TEST(Walk, DataCutShortIsUnexpectedEof) {
  // 2000 bytes need four data records, but only one follows the header.
  std::string archive = tar_header(tar_file("big", std::string(2000, 'd'))) + std::string(512, 'd');
  walk_result r = walk(archive);
  EXPECT_FALSE(r.normal_end);
  EXPECT_EQ(r.out, "big\n");
  EXPECT_EQ(r.err, "vext: unexpected EOF\n");
  EXPECT_EQ(r.records_read, 2u);
}

TEST(Walk, FourGibibyteSizeIsReadWhole) {
  tar_entry huge = tar_file("huge");
  // The low 32 bits of this size are all zero, so a size cut to 32 bits would skip nothing and
  // list "after" too.
  huge.declared_size = 1LL << 32;
  walk_result r = walk(tar_archive({huge, tar_file("after")}));
  EXPECT_FALSE(r.normal_end);
  EXPECT_EQ(r.out, "huge\n");  // the rest is huge's data, cut short
  EXPECT_EQ(r.err, "vext: unexpected EOF\n");
}

}  // namespace
