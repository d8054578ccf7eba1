// Sparse maps from the old GNU header and its extension records, from the
// pax map value and from the start of the data, and the extraction that
// writes the segments and leaves holes; checked on crafted records and on
// what GNU tar writes.
#include "disk/sparse_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "format/pax.h"
#include "input/gz_reader.h"
#include "input/record_reader.h"
#include "support/gzip_builder.h"
#include "support/memory_stream.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/wired_run.h"

namespace {

using namespace std::string_literals;
using segments = std::vector<std::pair<uint64_t, uint64_t>>;

// Each part goes through add_sparse_segment, so parts must be listed in order and without overlap.
// A refused part fails the calling test through EXPECT_TRUE, yet the map is still returned without
// that part.
std::unique_ptr<sparse_map> make_map(uint64_t real_size = 0, const segments& parts = {}) {
  auto map = std::make_unique<sparse_map>();
  map->real_size = real_size;
  for (const auto& part : parts) EXPECT_TRUE(add_sparse_segment(map.get(), part.first, part.second));
  return map;
}

// Reads only the first `count` entries, the ones in use, so that maps can be compared with a plain
// list.
segments segments_of(const sparse_map& map) {
  segments out;
  for (unsigned i = 0; i < map.count; ++i)
    out.emplace_back(map.segments[i].offset, map.segments[i].length);
  return out;
}

// A 12-byte field: eleven octal digits and a NUL.
std::string octal12(uint64_t value) {
  // Eleven digits hold values below 8^11, which is 2^33. A larger value would print more digits
  // and the cut to 11 would keep the leading ones, giving a wrong number, so such values need
  // base256.
  char text[16];
  snprintf(text, sizeof text, "%011llo", static_cast<unsigned long long>(value));
  return std::string(text, 11) + '\0';
}

// A 12-byte field in GNU base-256.
std::string base256(uint64_t value) {
  // The first byte, 0x80, marks the field as binary. The value then fills bytes 4 to 11, lowest
  // byte last, and bytes 1 to 3 stay zero. For 2^40 the loop puts a single 1 in field[6].
  std::string field(12, '\0');
  field[0] = static_cast<char>(0x80);
  for (int i = 11; i >= 4; --i, value >>= 8) field[i] = static_cast<char>(value & 0xff);
  return field;
}

// Takes two ready-made 12-byte fields, so a case can mix encodings or plant a bad field; the
// overload below covers plain octal numbers. Either way the slot is 24 bytes when both fields are
// 12.
std::string slot(const std::string& offset, const std::string& length) { return offset + length; }
std::string slot(uint64_t offset, uint64_t length) { return octal12(offset) + octal12(length); }

// The pointer borrows the string's storage, so the string must outlive its use and stay unchanged
// meanwhile.
const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Up to four slots fit: they start at 386 and take 24 bytes each, so the fourth ends at 482, where
// the extension flag stands. The real size follows at 483. The flag and the size are written after
// the slots.
std::string gnu_header(const std::vector<std::string>& slots, const std::string& real_size,
                       char extended = 0) {
  std::string record = tar_header(tar_file("f", "", 'S'));
  for (size_t i = 0; i < slots.size(); ++i) set_field(&record, 386 + 24 * i, slots[i]);
  record[482] = extended;
  set_field(&record, 483, real_size);
  return record;
}

// Up to 21 slots fit, since 21 * 24 = 504 is where the flag saying that another record follows
// stands. Slots not given stay zero, which reads as the end of the list.
std::string extension_record(const std::vector<std::string>& slots, char extended = 0) {
  std::string record(512, '\0');
  for (size_t i = 0; i < slots.size(); ++i) set_field(&record, 24 * i, slots[i]);
  record[504] = extended;
  return record;
}

TEST(AddSparseSegment, KeepsOrderAndBounds) {
  // A segment may end at 2^63 exactly but not beyond: limit - 5 with length 5 is taken, with
  // length 6 refused. In the wrapping case 5 + (2^64 - 1) comes to 4 in 64 bits, so a check of the
  // sum alone would take it for a small end.
  const uint64_t limit = uint64_t{1} << 63;
  struct add_case {
    const char* what;
    segments before;
    uint64_t offset, length;
    bool accepted;
  } cases[] = {
      {"first", {}, 10, 5, true},
      {"adjacent", {{0, 10}}, 10, 5, true},
      {"after a gap", {{0, 10}}, 20, 1, true},
      {"empty at the end", {{0, 10}}, 10, 0, true},
      {"overlapping", {{0, 10}}, 9, 5, false},
      {"before the previous", {{100, 10}}, 0, 5, false},
      {"ending at 2^63", {}, limit - 5, 5, true},
      {"ending past 2^63", {}, limit - 5, 6, false},
      {"wrapping", {}, 5, ~uint64_t{0}, false},
  };
  for (const add_case& c : cases) {
    auto map = make_map(0, c.before);
    EXPECT_EQ(add_sparse_segment(map.get(), c.offset, c.length), c.accepted) << c.what;
    // A refusal must leave the count as it was; only an accepted segment raises it by one.
    EXPECT_EQ(map->count, c.before.size() + (c.accepted ? 1 : 0)) << c.what;
  }
}

TEST(AddSparseSegment, RefusesPastCapacity) {
  auto map = make_map();
  // Offsets 0, 2, 4 and so on with length 1 leave a one-byte gap after each segment, so order and
  // overlap can't be what causes a refusal.
  for (unsigned i = 0; i < sparse_map_capacity; ++i)
    ASSERT_TRUE(add_sparse_segment(map.get(), 2 * i, 1));
  // This offset lies past the end of the last segment, 2 * (capacity - 1) + 1, so the lack of room
  // is the only ground for refusing it.
  EXPECT_FALSE(add_sparse_segment(map.get(), 2 * sparse_map_capacity, 1));
  EXPECT_EQ(map->count, static_cast<unsigned>(sparse_map_capacity));
}

TEST(ReadGnuSparseHeader, Slots) {
  // 2^40 is too large for eleven octal digits, so it can only come through the base-256 form. The
  // second slot of that case pairs a base-256 offset with an octal length, which shows that each
  // field is decoded on its own.
  const uint64_t big = uint64_t{1} << 40;
  struct header_case {
    const char* what;
    std::vector<std::string> slots;
    std::string real_size;
    char extended;
    bool good;
    // The segments and the real size are compared only in the cases marked good.
    segments expected;
    uint64_t expected_real_size;
  } cases[] = {
      {"four octal slots", {slot(0, 512), slot(4096, 1024), slot(9000, 10), slot(20000, 0)},
       octal12(20000), 0, true, {{0, 512}, {4096, 1024}, {9000, 10}, {20000, 0}}, 20000},
      {"two slots, extended", {slot(8192, 4096), slot(147456, 4096)}, octal12(200000), 1,
       true, {{8192, 4096}, {147456, 4096}}, 200000},
      {"no slots", {}, octal12(100000), 0, true, {}, 100000},
      {"base-256 numbers", {slot(base256(big), base256(7)), slot(base256(big + 100), octal12(1))},
       base256(big + 200), 0, true, {{big, 7}, {big + 100, 1}}, big + 200},
      {"offset without a length", {slot(octal12(5), std::string(12, '\0'))}, octal12(10), 0,
       false, {}, 10},
      {"length without an offset", {slot(std::string(12, '\0'), octal12(5))}, octal12(10), 0,
       false, {}, 10},
      {"junk digit", {slot("0000000001x\0"s, octal12(1))}, octal12(10), 0, false, {}, 10},
      {"negative base-256", {slot(std::string(12, '\xff'), octal12(1))}, octal12(10), 0, false,
       {}, 10},
      {"base-256 of 2^63", {slot(0, 1)}, base256(uint64_t{1} << 63), 0, false, {}, 0},
      {"overlapping slots", {slot(0, 100), slot(50, 10)}, octal12(200), 1, false, {{0, 100}},
       200},
      {"real size missing", {slot(0, 1)}, std::string(12, '\0'), 0, false, {}, 0},
  };
  for (const header_case& c : cases) {
    // The cut to 12 bytes keeps the value within the real size field, bytes 483 to 494.
    std::string record = gnu_header(c.slots, c.real_size.substr(0, 12), c.extended);
    auto map = make_map(0, {{1, 1}});  // replaced by the header's
    // Starts as the opposite of the flag in the record, so a call that left it untouched would
    // fail the check below, in refused cases as well.
    bool extended = !c.extended;
    EXPECT_EQ(read_gnu_sparse_header(bytes(record), map.get(), &extended), c.good) << c.what;
    EXPECT_EQ(extended, c.extended != 0) << c.what << ": set whatever the slots hold";
    if (c.good) {
      EXPECT_EQ(segments_of(*map), c.expected) << c.what;
      EXPECT_EQ(map->real_size, c.expected_real_size) << c.what;
    }
  }
}

// A field whose digits fill all 12 bytes ends at its last byte, and blanks
// may stand before and after the digits.
TEST(ReadGnuSparseHeader, NumbersStayWithinTheirField) {
  // The offset has twelve digits and no terminator, so only the field's width ends it; the real
  // size is of the same kind. The numbers are octal: 12 is 10, 17 between blanks is 15, and 100 is
  // 64.
  std::string record = gnu_header({slot("000000000012", " 17 \0\0\0\0\0\0\0\0"s)},
                                  "000000000100");
  auto map = make_map();
  bool extended = true;
  ASSERT_TRUE(read_gnu_sparse_header(bytes(record), map.get(), &extended));
  EXPECT_EQ(segments_of(*map), (segments{{10, 15}}));
  EXPECT_EQ(map->real_size, 64u);
  EXPECT_FALSE(extended);
}

TEST(ReadGnuSparseExtension, SlotsAppendToTheMap) {
  // Fills an extension record to its last slot: 21 segments at 10, 20 and so on up to 210, each of
  // length 2. The expected list starts with {0, 1}, the segment the map holds before the record is
  // read.
  std::vector<std::string> full;
  segments expected{{0, 1}};
  for (uint64_t i = 1; i <= 21; ++i) {
    full.push_back(slot(i * 10, 2));
    expected.emplace_back(i * 10, 2);
  }
  struct extension_case {
    const char* what;
    std::vector<std::string> slots;
    char extended;
    bool good;
    // Compared in refused cases too: both of those fail at their first slot and must leave the
    // header's {0, 1} alone. In the case with an empty slot, {30, 2} stands behind the 24 zero
    // bytes and must not be read.
    segments after;
  } cases[] = {
      {"21 slots, another follows", full, 1, true, expected},
      {"two slots, the last", {slot(10, 2), slot(20, 2)}, 0, true, {{0, 1}, {10, 2}, {20, 2}}},
      {"empty slot ends the record", {slot(10, 2), std::string(24, '\0'), slot(30, 2)}, 0, true,
       {{0, 1}, {10, 2}}},
      {"before the header's segments", {slot(0, 1)}, 1, false, {{0, 1}}},
      {"junk", {slot(octal12(10), "12345678901z")}, 1, false, {{0, 1}}},
  };
  for (const extension_case& c : cases) {
    std::string record = extension_record(c.slots, c.extended);
    // Stands for a map already begun by the header: the record's slots must come after {0, 1},
    // which is why a slot of {0, 1} is refused as overlapping.
    auto map = make_map(1000, {{0, 1}});
    bool extended = !c.extended;
    EXPECT_EQ(read_gnu_sparse_extension(bytes(record), map.get(), &extended), c.good) << c.what;
    EXPECT_EQ(extended, c.extended != 0) << c.what;
    EXPECT_EQ(segments_of(*map), c.after) << c.what;
  }
}

TEST(ReadGnuSparseExtension, FullMapIsWarnedAsOverCapacity) {
  auto map = make_map();
  // Leaves room for one segment. The first of the record's two slots then fills the map and the
  // second finds no place, though both are in order.
  for (unsigned i = 0; i + 1 < sparse_map_capacity; ++i)
    ASSERT_TRUE(add_sparse_segment(map.get(), 2 * i, 1));
  std::string record = extension_record({slot(100000, 1), slot(100002, 1)});
  bool extended = true;
  EXPECT_FALSE(read_gnu_sparse_extension(bytes(record), map.get(), &extended));
  // The record's flag is 0, and it has to be reported even though the slots were refused.
  EXPECT_FALSE(extended);

  output_stream err;
  wired_run run(nullptr, nullptr, err.get());
  // The source given is the extension record, which for a map with room left yields the
  // "malformed" wording, as the next test shows. Here the map itself, filled by the refused read,
  // makes the warning speak of the limit instead.
  warn_refused_sparse_map(run.output, "big", sparse_map_source::gnu_extension, *map);
  EXPECT_EQ(err.contents(), "vext: warning: big: sparse map of more than 4096 segments, data skipped\n");
}

TEST(WarnRefusedSparseMap, NamesWhereTheMapWas) {
  struct warn_case {
    sparse_map_source source;
    const char* expected;
  } cases[] = {
      {sparse_map_source::gnu_header, "vext: warning: a/f: malformed sparse map in header, data skipped\n"},
      {sparse_map_source::gnu_extension,
       "vext: warning: a/f: malformed sparse map in extension header, data skipped\n"},
      {sparse_map_source::pax_header,
       "vext: warning: a/f: malformed sparse map in pax header, data skipped\n"},
  };
  for (const warn_case& c : cases) {
    output_stream err;
    wired_run run(nullptr, nullptr, err.get());
    // One segment is far from the limit, so the wording depends on the source alone.
    warn_refused_sparse_map(run.output, "a/f", c.source, *make_map(10, {{0, 1}}));
    EXPECT_EQ(err.contents(), c.expected);
  }
}

// Feeds `value` as the one GNU.sparse.map record of a pax header to the
// parser the walk uses, adding its segments to `map`; false when refused.
bool map_from_pax(const std::string& value, sparse_map* map) {
  const std::string body = " GNU.sparse.map=" + value + "\n";
  // The length at the head of a pax record counts its own digits, so it is raised until it agrees
  // with itself. For the value "0,5" the body has 20 bytes: 21 fails because 2 + 20 is 22, then 22
  // fits, and the record reads "22 GNU.sparse.map=0,5" with its newline.
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  const std::string data = std::to_string(length) + body;
  char path[64], link[64];
  pax_parser parser;
  entry_overrides given;
  // The parser is given the map here, before any bytes are fed, because the segments are added to
  // it as the value is read. The path and link buffers are needed for the call but not looked at
  // afterwards.
  pax_begin(&parser, path, sizeof path, link, sizeof link, map, &given);
  pax_feed(&parser, bytes(data), data.size());
  // The record is well formed whatever its value holds, so a bad map must not count as a pax
  // error; it shows only in sparse_refused.
  EXPECT_EQ(pax_finish(&parser), nullptr) << value;
  return !given.sparse_refused;
}

TEST(PaxSparseMapValue, Values) {
  // Offsets reach up to 2^63 - 1: the largest one is taken with length 0, and 2^63 itself is
  // refused. The "far overflow" number doesn't fit in 64 bits at all. In "newline kept" the
  // record's length covers both newlines, so the first belongs to the value and must be refused
  // there.
  struct value_case {
    const char* what;
    std::string value;
    bool good;
    segments expected;
  } cases[] = {
      {"three pairs", "8192,4096,147456,4096,200000,0", true,
       {{8192, 4096}, {147456, 4096}, {200000, 0}}},
      {"one pair", "0,5", true, {{0, 5}}},
      {"empty", "", true, {}},
      {"largest offset", "9223372036854775807,0", true, {{9223372036854775807u, 0}}},
      {"odd count", "0,5,10", false, {}},
      {"trailing comma", "0,5,", false, {}},
      {"leading comma", ",0,5", false, {}},
      {"empty number", "0,,5", false, {}},
      {"blank", "0, 5", false, {}},
      {"sign", "0,-5", false, {}},
      {"newline kept", "0,5\n", false, {}},
      {"overflow", "9223372036854775808,0", false, {}},
      {"far overflow", "99999999999999999999999,0", false, {}},
      {"out of order", "100,5,0,5", false, {}},
  };
  for (const value_case& c : cases) {
    // The real size comes from other pax keywords, so the value 7 set here must survive the map's
    // parsing, whether taken or refused.
    auto map = make_map(7);
    EXPECT_EQ(map_from_pax(c.value, map.get()), c.good) << c.what;
    // What a refused value leaves in the map is not pinned down, so only good cases compare the
    // segments.
    if (c.good) {
      EXPECT_EQ(segments_of(*map), c.expected) << c.what;
    }
    EXPECT_EQ(map->real_size, 7u) << c.what;
  }
}

// Extraction over plain (or gzip) input into a real file. The input holds
// the entry's data records, then a record of 'N' standing for the next
// header, which must be the next record read.
struct extraction {
  // The sentinel is appended before compression, so with gzip it is part of the same member as the
  // data.
  explicit extraction(const std::string& data, bool gzip = false)
      : in(gzip ? gzip_member(data + std::string(512, 'N')) : data + std::string(512, 'N')),
        sides(in.get(), nullptr, err.get(), gzip) {}

  // As extraction does it: the map judged first, the file made only for a
  // map taken. False after a fatal error.
  bool run(sparse_map* map, bool map_in_data, uint64_t stored_size) {
    // Carries what is left of the stored data from take_sparse_map to write_sparse_data. Both
    // calls must get the same `rest` and the same record buffer, in this order.
    sparse_data rest;
    verdict = take_sparse_map(&sides.input, sides.output, "out", map, map_in_data, stored_size,
                              record, &rest);
    // A refused map counts as success, because its data were skipped and the archive can be read
    // on. Only the failed verdict gives false.
    if (verdict != sparse_map_verdict::taken) return verdict == sparse_map_verdict::refused;
    FILE* file = fopen(path().c_str(), "wb");
    EXPECT_NE(file, nullptr);
    bool ok = write_sparse_data(&sides.input, sides.output, file, "out", *map, &rest, record);
    // Closing flushes what stdio still holds, so the close is checked before anyone reads the file
    // back.
    EXPECT_EQ(fclose(file), 0);
    return ok;
  }
  std::string path() const { return dir / "out"; }
  std::string contents() const { return read_file(path()); }
  bool next_is_the_sentinel() {
    // Looking at both ends of the record shows that the input stands on a record boundary: neither
    // data bytes nor padding may be left in front of the sentinel.
    return read_record(&sides.input, record) && record[0] == 'N' && record[511] == 'N';
  }

  temp_dir dir;
  input_stream in;
  output_stream err;
  // Built from pointers into the two streams above it. Members are initialised in the order they
  // are declared, so it has to stay below both.
  wired_run sides;
  unsigned char record[512];
  sparse_map_verdict verdict = sparse_map_verdict::failed;
};

// The real file: `size` zeros with `parts` laid over them.
std::string real_file(uint64_t size, const std::vector<std::pair<uint64_t, std::string>>& parts) {
  // Parts must lie within `size`: one that ran over the end would make the string longer, and one
  // starting past it would throw.
  std::string file(size, '\0');
  for (const auto& part : parts) file.replace(part.first, part.second.size(), part.second);
  return file;
}

// The stored data are the segments' bytes with nothing between them, so a segment may start in the
// middle of a record. In "trailing hole" the second one starts at stored byte 3 and, with 700
// bytes, crosses into the second record.
TEST(ExtractSparseData, WritesSegmentsAtTheirOffsets) {
  struct layout_case {
    const char* what;
    uint64_t real_size;
    std::vector<std::pair<uint64_t, std::string>> parts;
  } cases[] = {
      {"data, hole, data", 3000, {{0, "head"}, {2990, "0123456789"}}},
      {"leading hole", 5000, {{4000, std::string(1000, 'x')}}},
      {"trailing hole", 100000, {{0, "abc"}, {600, std::string(700, 'y')}}},
      {"adjacent segments", 30, {{0, "aaaa"}, {4, "bbbb"}, {20, "c"}}},
      {"all holes", 70000, {}},
      {"empty file", 0, {}},
      {"no holes", 1536, {{0, std::string(1536, 'z')}}},
  };
  for (bool gzip : {false, true}) {
    for (const layout_case& c : cases) {
      // Holds the real size only; the segments are added below, together with the bytes stored for
      // them.
      auto map = make_map(c.real_size);
      std::string stored;
      for (const auto& part : c.parts) {
        ASSERT_TRUE(add_sparse_segment(map.get(), part.first, part.second.size()));
        stored += part.second;
      }
      extraction x(data_records(stored), gzip);
      ASSERT_TRUE(x.run(map.get(), false, stored.size())) << c.what;
      EXPECT_EQ(x.contents(), real_file(c.real_size, c.parts)) << c.what;
      // Exactly the records holding the stored bytes may be read, which is none for the cases
      // without data. This has to be checked before the sentinel is read from the same input.
      EXPECT_EQ(x.sides.input.counters.records_read,
                records_holding(static_cast<uint32_t>(stored.size())))
          << c.what;
      EXPECT_TRUE(x.next_is_the_sentinel()) << c.what;
      EXPECT_EQ(x.err.contents(), "") << c.what;
    }
  }
}

TEST(ExtractSparseData, ZeroLengthSegmentsAreKeptOut) {
  // As GNU tar writes an all-holes file: one empty segment at the real size.
  auto map = make_map(4096, {{0, 0}, {100, 3}, {200, 0}, {4096, 0}});
  // Three stored bytes serve four segments, as the empty ones at 0, 200 and 4096 take nothing from
  // the data. The one at 4096 starts at the very end of the file, which is still within it.
  extraction x(data_records("abc"));
  ASSERT_TRUE(x.run(map.get(), false, 3));
  EXPECT_EQ(x.contents(), real_file(4096, {{100, "abc"}}));
  EXPECT_TRUE(x.next_is_the_sentinel());
}

TEST(ExtractSparseData, HolesTakeNoSpaceWhereTheFileSystemAllows) {
  temp_dir probe;
  const std::string probe_path = probe / "probe";
  FILE* probe_file = fopen(probe_path.c_str(), "wb");
  ASSERT_NE(probe_file, nullptr);
  // Makes an 8 MiB file without writing a byte. If blocks are in use for it even so, the check on
  // the extracted file would say nothing about the extraction, and the test is skipped.
  ASSERT_EQ(ftruncate(fileno(probe_file), 8 << 20), 0);
  fclose(probe_file);
  struct stat info;
  ASSERT_EQ(stat(probe_path.c_str(), &info), 0);
  if (info.st_blocks != 0) GTEST_SKIP() << "this file system keeps no holes";

  // A 64 MiB file with one record of data in its middle, so there is a large hole both before and
  // after it.
  auto map = make_map(64 << 20, {{32 << 20, 512}});
  extraction x(std::string(512, 'd'));
  ASSERT_TRUE(x.run(map.get(), false, 512));
  ASSERT_EQ(stat(x.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 64 << 20);
  // st_blocks counts units of 512 bytes. A limit of 1 MiB leaves room for the file system's own
  // block size, yet writing out either hole would go far past it.
  EXPECT_LT(info.st_blocks * 512, 1 << 20);
}

// The 1.0 map: a count, then an offset and a length per segment, one
// number a line, padded with zeros to a record.
std::string data_map(const std::vector<uint64_t>& numbers) {
  // For {1, 0, 1000} the text is "1", "0" and "1000" on lines of their own, 9 bytes, padded to
  // 512. Segment data appended to the result therefore start on a record boundary.
  std::string text;
  for (uint64_t n : numbers) text += std::to_string(n) + "\n";
  return data_records(text);
}

TEST(ExtractSparseData, MapAtTheStartOfTheData) {
  auto map = make_map(200000);
  // One record of map and ten bytes of data, 522 in all, make the two records counted below. The
  // stored size passed on includes the map.
  std::string stored = data_map({3, 8192, 5, 147456, 5, 200000, 0}) + "helloworld";
  extraction x(data_records(stored));
  ASSERT_TRUE(x.run(map.get(), true, stored.size()));
  EXPECT_EQ(segments_of(*map), (segments{{8192, 5}, {147456, 5}, {200000, 0}}));
  // The map in the data gives segments only; the real size set beforehand must stay.
  EXPECT_EQ(map->real_size, 200000u);
  EXPECT_EQ(x.contents(), real_file(200000, {{8192, "hello"}, {147456, "world"}}));
  EXPECT_EQ(x.sides.input.counters.records_read, 2u);
  EXPECT_TRUE(x.next_is_the_sentinel());
  EXPECT_EQ(x.err.contents(), "");
}

TEST(ExtractSparseData, MapOverSeveralRecords) {
  // 300 one-byte segments: the map's text runs over three records, and a
  // number is cut by a record's end.
  std::vector<uint64_t> numbers{300};
  std::vector<std::pair<uint64_t, std::string>> parts;
  std::string segment_bytes;
  for (uint64_t i = 0; i < 300; ++i) {
    // A step of 1003 makes the offsets grow from one digit to six, so the lines vary in length and
    // don't line up with the records. The letters differ from one segment to the next, so bytes
    // put at a neighbour's offset would show.
    numbers.push_back(1003 * i);
    numbers.push_back(1);
    parts.emplace_back(1003 * i, std::string(1, static_cast<char>('a' + i % 26)));
    segment_bytes += parts.back().second;
  }
  std::string map_records = data_map(numbers);
  // Guards the premise of the test: the map is padded to whole records, so more than 1024 bytes
  // means at least three.
  ASSERT_GT(map_records.size(), 1024u);
  const uint64_t real_size = 1003 * 300;
  for (bool gzip : {false, true}) {
    auto map = make_map(real_size);
    std::string stored = map_records + segment_bytes;
    extraction x(data_records(stored), gzip);
    ASSERT_TRUE(x.run(map.get(), true, stored.size()));
    EXPECT_EQ(map->count, 300u);
    EXPECT_EQ(x.contents(), real_file(real_size, parts));
    EXPECT_TRUE(x.next_is_the_sentinel());
  }
}

// The start of a 1.0 map of 300 segments, with only `lines` of its lines:
// "300\n" and then "0\n" repeated.
std::string zero_pairs_map(int lines) {
  std::string text = "300\n";
  for (int i = 0; i < lines; ++i) text += "0\n";
  return text;
}

// A map that cannot be used: one warning, the rest of the stored data
// skipped so that the next header is read next, and the verdict given
// before any file is made.
TEST(ExtractSparseData, RefusedMapsSkipTheData) {
  struct refused_case {
    const char* what;
    bool map_in_data;
    segments header_map;
    std::string stored;
    // Set only where the size declared differs from the bytes given. With 100, the six bytes of
    // map text fit, but the padding up to 512 goes past the stored size. With 512, the record is
    // used up long before the 300 segments have been read.
    uint64_t stored_size;  // 0: stored.size()
    const char* warning;
  } cases[] = {
      {"junk in the map", true, {}, data_records("1\n0\n5x\n") + "hello", 0,
       "malformed sparse map in data"},
      {"empty line", true, {}, data_records("1\n\n0\n5\n") + "hello", 0,
       "malformed sparse map in data"},
      {"blank before a number", true, {}, data_records("1\n 0\n5\n") + "hello", 0,
       "malformed sparse map in data"},
      {"overflowing number", true, {}, data_records("1\n99999999999999999999\n5\n") + "hello",
       0, "malformed sparse map in data"},
      {"segments out of order", true, {}, data_records("2\n10\n5\n0\n5\n") + "helloworld", 0,
       "malformed sparse map in data"},
      {"count over capacity", true, {}, data_records("5000\n0\n5\n") + "hello", 0,
       "sparse map of more than 4096 segments"},
      {"map longer than the stored data", true, {}, zero_pairs_map(255), 512,
       "sparse map runs past the stored data"},
      {"data ending in the map's padding", true, {}, data_records("1\n0\n0\n"), 100,
       "sparse map runs past the stored data"},
      {"segments shorter than the data", true, {}, data_records("1\n0\n3\n") + "hello", 0,
       "sparse map does not add up to the stored size"},
      {"segments longer than the data", false, {{0, 600}}, std::string(512, 'a'), 0,
       "sparse map does not add up to the stored size"},
      {"segment past the real size", false, {{1990, 20}}, std::string(20, 'a'), 0,
       "sparse map reaches past the file's size"},
  };
  for (const refused_case& c : cases) {
    // All cases share a real size of 2000. The segment {1990, 20} ends at 2010 and so reaches past
    // it, though its 20 bytes agree with the stored size.
    auto map = make_map(2000, c.header_map);
    const uint64_t stored_size = c.stored_size != 0 ? c.stored_size : c.stored.size();
    // Cuts the input to the records that the declared size covers, so the sentinel follows where
    // the next header would stand.
    extraction x(data_records(c.stored).substr(0, records_holding(static_cast<uint32_t>(stored_size)) * 512));
    // True, because a refused map costs only this one entry and is not a fatal error.
    EXPECT_TRUE(x.run(map.get(), c.map_in_data, stored_size)) << c.what;
    EXPECT_EQ(x.verdict, sparse_map_verdict::refused) << c.what;
    EXPECT_EQ(x.err.contents(), std::string("vext: warning: out: ") + c.warning + ", data skipped\n")
        << c.what;
    // The data must be skipped to their last record, wherever in the map the refusal came.
    EXPECT_EQ(x.sides.input.counters.records_read,
              records_holding(static_cast<uint32_t>(stored_size)))
        << c.what;
    EXPECT_TRUE(x.next_is_the_sentinel()) << c.what;
    // The directory must still be empty: no file may be made for a refused map.
    EXPECT_EQ(list_tree(x.dir.path()), "") << c.what;
  }
}

// The input is set up by hand here, because the extraction struct would append its sentinel and
// the data would not end early.
TEST(ExtractSparseData, InputEndingEarlyIsFatal) {
  struct cut_case {
    const char* what;
    bool map_in_data;
    std::string input;
    uint64_t stored_size;
  } cases[] = {
      {"in the map's first record", true, "", 1024},
      {"between map records", true, zero_pairs_map(254).substr(0, 512), 2048},
      {"in the segments", false, std::string(512, 'a'), 1500},
      {"in the segments after a map", true, data_records("1\n0\n1000\n"), 1512},
  };
  for (const cut_case& c : cases) {
    // A map from the header gets one segment over the whole stored size, so that it adds up and is
    // taken; the cut is then met only while the segments are read.
    auto map = make_map(5000, c.map_in_data ? segments{} : segments{{0, c.stored_size}});
    input_stream in(c.input);
    output_stream err;
    wired_run run(in.get(), nullptr, err.get());
    temp_dir dir;
    unsigned char record[512];
    sparse_data rest;
    const sparse_map_verdict verdict = take_sparse_map(&run.input, run.output, "out", map.get(),
                                                       c.map_in_data, c.stored_size, record, &rest);
    // Where the end is met decides which call reports it: inside the map it is the verdict, past
    // the map it is the writing. Both ways lead to the same single message, checked below.
    if (verdict == sparse_map_verdict::taken) {
      FILE* file = fopen((dir / "out").c_str(), "wb");
      ASSERT_NE(file, nullptr);
      EXPECT_FALSE(write_sparse_data(&run.input, run.output, file, "out", *map, &rest, record))
          << c.what;
      fclose(file);
    } else {
      EXPECT_EQ(verdict, sparse_map_verdict::failed) << c.what;
    }
    EXPECT_EQ(err.contents(), "vext: unexpected EOF\n") << c.what;
  }
}

TEST(ExtractSparseData, WithoutAFileTheDataAreStillConsumed) {
  // With the map in the data, 512 + 1000 bytes take three records; with the map given, 1000 bytes
  // take two. Both must be read in full.
  for (bool map_in_data : {false, true}) {
    auto map = make_map(100000, map_in_data ? segments{} : segments{{0, 1000}});
    std::string stored = map_in_data ? data_map({1, 0, 1000}) + std::string(1000, 'a')
                                     : std::string(1000, 'a');
    extraction x(data_records(stored));
    sparse_data rest;
    ASSERT_EQ(take_sparse_map(&x.sides.input, x.sides.output, "out", map.get(), map_in_data,
                              stored.size(), x.record, &rest),
              sparse_map_verdict::taken);
    // A null file stands for an entry that is read but not written: the call succeeds and leaves
    // the input at the next header.
    EXPECT_TRUE(
        write_sparse_data(&x.sides.input, x.sides.output, nullptr, "out", *map, &rest, x.record));
    EXPECT_EQ(x.sides.input.counters.records_read,
              records_holding(static_cast<uint32_t>(stored.size())));
    EXPECT_TRUE(x.next_is_the_sentinel());
    EXPECT_EQ(x.err.contents(), "");
  }
}

TEST(ExtractSparseData, WriteErrorIsFatal) {
  // This Linux device opens normally and fails writes for lack of space.
  FILE* full = fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  auto map = make_map(10000, {{0, 600}, {5000, 100}});
  input_stream in(data_records(std::string(700, 'a')));
  output_stream err;
  wired_run run(in.get(), nullptr, err.get());
  unsigned char record[512];
  sparse_data rest;
  ASSERT_EQ(
      take_sparse_map(&run.input, run.output, "big/file", map.get(), false, 700, record, &rest),
      sparse_map_verdict::taken);
  // Stdio may hold back 700 bytes in its buffer, so the error can surface as late as a seek or a
  // flush. The call has to report it itself and not leave it to the caller's fclose.
  EXPECT_FALSE(write_sparse_data(&run.input, run.output, full, "big/file", *map, &rest, record));
  fclose(full);
  EXPECT_EQ(err.contents(), "vext: big/file: write error\n");
}

// GNU tar as the writer (and bsdtar for the one format it writes): a file
// with data at a few offsets, holes between and after, archived in the old
// GNU format and the three pax formats.
class GnuTarArchives : public ::testing::Test {
 protected:
  // A skip or a failed assertion in here keeps the test's body from running, so the tests can rely
  // on the file being there.
  void SetUp() override {
    if (!have_tool("tar") || !have_tool("truncate") || !have_tool("dd"))
      GTEST_SKIP() << "tar, truncate or dd not installed";
    // Thirty pieces take the old format's header and two extension records.
    std::string commands = "cd '" + dir.path() + "' && truncate -s " +
                           std::to_string(real_size) + " sparse";
    for (int i = 0; i < pieces; ++i) {
      // Pieces grow by 37 bytes each, from 8 bytes for the first, so no two have the same content.
      // With bs=1 the seek counts bytes, and conv=notrunc keeps the size set by truncate and the
      // pieces already written.
      const uint64_t at = piece_offset(i);
      const std::string text = "piece " + std::to_string(i) + " " + std::string(i * 37, 'q');
      commands += " && printf '%s' '" + text + "' | dd of=sparse bs=1 seek=" +
                  std::to_string(at) + " conv=notrunc status=none";
      expected.emplace_back(at, text);
    }
    ASSERT_EQ(shell(commands), 0);
    // Checks the source file first, so that a later mismatch points to the archive or its
    // extraction and not to these commands.
    ASSERT_EQ(read_file(dir / "sparse"), real_file(real_size, expected));
  }

  // Pieces start 66536 bytes apart, and the extra 1000 moves each start off 64 KiB alignment. The
  // last begins at 1929544 and ends well before 3 MiB, which leaves a hole at the end of the file.
  static uint64_t piece_offset(int i) { return 65536 * static_cast<uint64_t>(i) + 1000 * i; }

  // The archive that `writer` (a command and its options) makes of the file.
  std::string archive(const std::string& writer) {
    // The number changes with each call, so a test that makes several archives doesn't overwrite
    // one with the next. Running inside the directory keeps the entry's name a plain "sparse". An
    // empty result means that the command failed.
    const std::string name = "a" + std::to_string(++archives) + ".tar";
    if (shell("cd '" + dir.path() + "' && " + writer + " -cf " + name + " sparse") != 0)
      return "";
    return read_file(dir / name);
  }

  // The value of `key` in the pax records at the start of `data`, or
  // every value of it joined by commas.
  static std::string pax_values(const std::string& data, const std::string& key) {
    std::string values;
    // Stops at the first zero byte, which is the padding after the last record. The data must be
    // well formed, since std::stoul throws where no number stands.
    for (size_t at = 0; at < data.size() && data[at] != '\0';) {
      const size_t space = data.find(' ', at);
      const size_t length = std::stoul(data.substr(at, space - at));
      // Drops the length, the blank and the final newline. In "22 GNU.sparse.map=0,5" the blank is
      // at 2, so 22 - 3 - 1 = 18 characters are taken from position 3.
      const std::string record = data.substr(space + 1, length - (space + 1 - at) - 1);
      const size_t equals = record.find('=');
      if (record.substr(0, equals) == key)
        values += (values.empty() ? "" : ",") + record.substr(equals + 1);
      at += length;
    }
    return values;
  }

  static uint64_t header_size(const unsigned char* header) {
    // The size field starts at byte 124 and holds eleven octal digits. A base-256 size is not
    // handled, and these small archives have no need of it.
    return std::stoull(std::string(reinterpret_cast<const char*>(header) + 124, 11), nullptr, 8);
  }

  // Extracts the entry whose header comes after the pax header (if any)
  // at the start of `in`, with the map `map` (or the one in its data);
  // checks the file and that the end of the archive comes next.
  void check_extraction(extraction* x, sparse_map* map, bool map_in_data,
                        const unsigned char* header) {
    // A failed assertion returns from this helper only and the calling test goes on. The check for
    // an empty error stream matters because run() also gives true for a refused map.
    ASSERT_TRUE(x->run(map, map_in_data, header_size(header)));
    EXPECT_EQ(x->err.contents(), "");
    EXPECT_EQ(x->contents(), real_file(real_size, expected));
    ASSERT_TRUE(read_record(&x->sides.input, x->record));
    EXPECT_EQ(x->record[0], 0) << "the end of the archive is the next record";
  }

  const uint64_t real_size = 3 << 20;
  // Thirty is more than the 4 + 21 slots of a header and one extension record, and fits in the 46
  // that two extension records allow.
  const int pieces = 30;
  std::vector<std::pair<uint64_t, std::string>> expected;
  temp_dir dir;
  int archives = 0;
};

TEST_F(GnuTarArchives, OldGnuHeaderAndExtensions) {
  std::string tar = archive("tar --format=gnu -S");
  ASSERT_FALSE(tar.empty());
  extraction x(tar);
  unsigned char header[512];
  ASSERT_TRUE(read_record(&x.sides.input, header));
  ASSERT_EQ(header[156], 'S');
  auto map = make_map();
  bool extended = false;
  ASSERT_TRUE(read_gnu_sparse_header(header, map.get(), &extended));
  EXPECT_EQ(map->real_size, real_size);
  int extensions = 0;
  // Extension records stand between the header and the data, and each one says whether another
  // follows. They must all be read before the extraction starts, or it would take them for file
  // data.
  while (extended) {
    ASSERT_TRUE(read_record(&x.sides.input, x.record));
    ASSERT_TRUE(read_gnu_sparse_extension(x.record, map.get(), &extended));
    ++extensions;
  }
  EXPECT_EQ(extensions, 2);
  // At least, not exactly: GNU tar may add an empty segment at the file's end.
  EXPECT_GE(map->count, static_cast<unsigned>(pieces));
  check_extraction(&x, map.get(), false, header);
}

// bsdtar writes this format too, wherever the file system reports holes.
TEST_F(GnuTarArchives, PaxFormat10) {
  for (const char* writer : {"tar --format=posix --sparse-version=1.0 -S", "bsdtar --format=pax"}) {
    if (writer[0] == 'b' && !have_tool("bsdtar")) continue;
    std::string tar = archive(writer);
    ASSERT_FALSE(tar.empty()) << writer;
    extraction x(tar);
    unsigned char pax[512];
    ASSERT_TRUE(read_record(&x.sides.input, pax));
    ASSERT_EQ(pax[156], 'x') << writer;
    // Only one record of pax data is read below, so the keywords have to fit in it.
    ASSERT_LE(header_size(pax), 512u) << writer;
    ASSERT_TRUE(read_record(&x.sides.input, x.record));
    const std::string records(reinterpret_cast<const char*>(x.record), 512);
    // Without reported holes bsdtar writes the file as an ordinary entry with no sparse keywords,
    // and there is nothing to test. For GNU tar the missing keyword is a failure.
    if (pax_values(records, "GNU.sparse.major").empty() && writer[0] == 'b') continue;
    EXPECT_EQ(pax_values(records, "GNU.sparse.major"), "1") << writer;
    EXPECT_EQ(pax_values(records, "GNU.sparse.minor"), "0") << writer;
    EXPECT_EQ(pax_values(records, "GNU.sparse.name"), "sparse") << writer;
    // Starts without segments: in this format they come from the data, and the pax header gives
    // only the real size.
    auto map = make_map(std::stoull(pax_values(records, "GNU.sparse.realsize")));
    EXPECT_EQ(map->real_size, real_size) << writer;
    unsigned char header[512];
    ASSERT_TRUE(read_record(&x.sides.input, header));
    check_extraction(&x, map.get(), true, header);
    // Has to come after the extraction, which is what fills the map.
    EXPECT_GE(map->count, static_cast<unsigned>(pieces)) << writer;
  }
}

TEST_F(GnuTarArchives, PaxFormats01And00) {
  for (const char* version : {"0.1", "0.0"}) {
    std::string tar = archive(std::string("tar --format=posix --sparse-version=") + version + " -S");
    ASSERT_FALSE(tar.empty()) << version;
    extraction x(tar);
    unsigned char pax[512];
    ASSERT_TRUE(read_record(&x.sides.input, pax));
    ASSERT_EQ(pax[156], 'x');
    std::string records;
    // The pax data may take several records here, because the whole map is in them; their number
    // follows from the size in the pax header.
    for (uint32_t i = 0; i < records_holding(static_cast<uint32_t>(header_size(pax))); ++i) {
      ASSERT_TRUE(read_record(&x.sides.input, x.record));
      records.append(reinterpret_cast<const char*>(x.record), 512);
    }
    auto map = make_map(std::stoull(pax_values(records, "GNU.sparse.size")));
    EXPECT_EQ(map->real_size, real_size) << version;
    if (version == std::string("0.1")) {
      const std::string value = pax_values(records, "GNU.sparse.map");
      // Version 0.1 has the map in a single value, so it can go through the same parser as the
      // crafted values above.
      ASSERT_TRUE(map_from_pax(value, map.get()));
    } else {
      // The pairs come as separate keywords, in order.
      const std::string offsets = pax_values(records, "GNU.sparse.offset") + ",";
      // The comma added to both lists ends the last number like the others, so find() gives an end
      // for each of them.
      const std::string lengths = pax_values(records, "GNU.sparse.numbytes") + ",";
      // Walks both lists in step, taking the n-th offset with the n-th length, and stops when
      // either runs out. The count below catches a list that ended too soon.
      for (size_t o = 0, l = 0; o < offsets.size() && l < lengths.size();) {
        const size_t o_end = offsets.find(',', o);
        const size_t l_end = lengths.find(',', l);
        ASSERT_TRUE(add_sparse_segment(map.get(), std::stoull(offsets.substr(o, o_end - o)),
                                       std::stoull(lengths.substr(l, l_end - l))));
        o = o_end + 1;
        l = l_end + 1;
      }
    }
    EXPECT_GE(map->count, static_cast<unsigned>(pieces)) << version;
    unsigned char header[512];
    ASSERT_TRUE(read_record(&x.sides.input, header));
    // The map is complete by now and the entry's data hold nothing but segments, hence false for a
    // map in the data.
    check_extraction(&x, map.get(), false, header);
  }
}

}  // namespace
