// The gzip member reader in-process: member headers and the seams between
// members, the end of the data, trailers, cut-short and corrupt input, read
// errors of the source, transparent mode and request sizes; then decoding
// ahead against the unbuffered reader, call for call.
#include "input/gz_reader.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/gzip_builder.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"

namespace {

// A reader over a FILE that the test keeps.
struct open_reader {
  explicit open_reader(FILE* source) : reader(gz_reader_open(source, "rb")) {}
  ~open_reader() {
    if (reader != nullptr) gz_reader_close(reader);
  }
  open_reader(const open_reader&) = delete;
  open_reader& operator=(const open_reader&) = delete;
  gz_reader* reader;
};

// What a reader delivers when asked for `piece` bytes at a time, and the
// result that ended it (0 or -1).
struct drained {
  std::string data;
  int end = 0;
};

drained drain(gz_reader* reader, unsigned piece = 512) {
  drained result;
  std::vector<char> buffer(piece);
  bool short_piece_seen = false;
  for (;;) {
    int count = gz_reader_read(reader, buffer.data(), piece);
    if (count <= 0) {
      result.end = count;
      break;
    }
    // A short count comes only where the data end; read_record counts on it.
    EXPECT_FALSE(short_piece_seen) << "short piece before " << result.data.size();
    EXPECT_LE(count, static_cast<int>(piece));
    if (count < static_cast<int>(piece)) short_piece_seen = true;
    result.data.append(buffer.data(), static_cast<size_t>(count));
  }
  // The end repeats, also for a request of 0 bytes.
  EXPECT_EQ(gz_reader_read(reader, buffer.data(), piece), result.end);
  EXPECT_EQ(gz_reader_read(reader, buffer.data(), piece), result.end);
  EXPECT_EQ(gz_reader_read(reader, buffer.data(), 0), result.end);
  return result;
}

template <typename stream>
drained drain_from(const std::string& bytes, unsigned piece) {
  stream source(bytes);
  open_reader r(source.get());
  if (r.reader == nullptr) {
    ADD_FAILURE() << "open failed";
    return drained{};
  }
  return drain(r.reader, piece);
}

drained drain_bytes(const std::string& bytes, unsigned piece = 512) {
  return drain_from<input_stream>(bytes, piece);
}

// As drain_bytes, over a source that fails with a read error after `bytes`.
drained drain_failing(const std::string& bytes, unsigned piece = 512) {
  return drain_from<failing_input_stream>(bytes, piece);
}

gzip_member_options all_fields() {
  gzip_member_options options;
  // Longer than 255 bytes, with zero bytes and a magic inside, so that only
  // a reader that honours both length bytes lands on the file name.
  options.extra = std::string("\0\x1f\x8b\x08\0", 5) + std::string(300, 'e');
  options.name = "dir/archive.tar";
  options.comment = "made for a test";
  options.header_crc = true;
  return options;
}

TEST(GzReaderOpen, ModeNeedsAnR) {
  input_stream in(gzip_member("data"));
  struct {
    const char* mode;
    bool opens;
  } cases[] = {{"r", true}, {"rb", true},  {"br", true},  {"xyzr", true},
               {"", false}, {"w", false}, {"wb", false}, {"b+", false}};
  for (const auto& c : cases) {
    rewind(in.get());
    gz_reader* reader = gz_reader_open(in.get(), c.mode);
    EXPECT_EQ(reader != nullptr, c.opens) << c.mode;
    if (reader == nullptr) continue;
    char buffer[8];
    EXPECT_EQ(gz_reader_read(reader, buffer, sizeof buffer), 4) << c.mode;
    gz_reader_close(reader);
  }
}

TEST(GzReaderMembers, MembersFollowEachOtherWithoutASeam) {
  const std::string data = varied_text(3000, 7);
  gzip_member_options named;
  named.name = "part";
  gzip_member_options best = all_fields();
  best.level = 9;
  const std::string input = gzip_member(data.substr(0, 300)) + gzip_member("") +
                            gzip_member(data.substr(300, 500), named) +
                            gzip_member(data.substr(800), best);
  input_stream in(input);
  open_reader r(in.get());
  ASSERT_NE(r.reader, nullptr);
  // One request spans the seams after 300 bytes (and the empty member).
  char first[512];
  ASSERT_EQ(gz_reader_read(r.reader, first, 512), 512);
  EXPECT_EQ(std::string(first, 512), data.substr(0, 512));
  drained rest = drain(r.reader);
  EXPECT_EQ(rest.data, data.substr(512));
  EXPECT_EQ(rest.end, 0);

  // Many small members fill one request; it comes back short only because
  // the data end inside it.
  std::string small_members, expected;
  for (int i = 0; i < 100; ++i) {
    small_members += gzip_member(data.substr(static_cast<size_t>(i) * 5, 5));
    expected += data.substr(static_cast<size_t>(i) * 5, 5);
  }
  input_stream small_in(small_members);
  open_reader small(small_in.get());
  char buffer[512];
  ASSERT_EQ(gz_reader_read(small.reader, buffer, 512), 500);
  EXPECT_EQ(std::string(buffer, 500), expected);
  EXPECT_EQ(gz_reader_read(small.reader, buffer, 512), 0);
}

TEST(GzReaderMembers, AnythingButAGoodHeaderAfterAMemberEndsTheData) {
  const std::string data = varied_text(1300, 2);
  gzip_member_options method9, flag20, flag40, flag80;
  method9.method = 9;
  flag20.flags = 0x20;
  flag40.flags = 0x40;
  flag80.flags = 0x80;
  struct tail_case {
    std::string label, tail;
  };
  std::vector<tail_case> cases = {
      {"nothing", ""},
      {"zero bytes", std::string(1024, '\0')},
      {"garbage", "garbage after the member"},
      {"lone first magic byte", "\x1f"},
      {"second magic byte wrong", std::string("\x1f\0", 2) + "rest"},
      {"method 9", gzip_member("more", method9)},
      {"flag 0x20", gzip_member("more", flag20)},
      {"flag 0x40", gzip_member("more", flag40)},
      {"flag 0x80", gzip_member("more", flag80)},
  };
  const std::string header = gzip_header(all_fields());
  for (size_t cut = 1; cut < header.size(); ++cut)
    cases.push_back({"header cut to " + std::to_string(cut), header.substr(0, cut)});

  for (const tail_case& c : cases) {
    drained got = drain_bytes(gzip_member(data) + c.tail);
    EXPECT_EQ(got.data, data) << c.label;
    EXPECT_EQ(got.end, 0) << c.label;
  }
}

TEST(GzReaderHeader, OptionalFieldsAreSteppedOver) {
  gzip_member_options extra_only, name_only, comment_only, crc_only, text_flag;
  extra_only.extra = std::string("\0\0\0", 3);
  name_only.name = "name";
  comment_only.comment = "comment";
  crc_only.header_crc = true;
  text_flag.flags = 0x01;
  gzip_member_options long_extra;
  long_extra.extra = std::string(20000, 'x');  // longer than one input block
  struct {
    const char* label;
    gzip_member_options options;
  } cases[] = {
      {"all fields", all_fields()}, {"extra", extra_only},   {"name", name_only},
      {"comment", comment_only},    {"header CRC", crc_only}, {"text flag", text_flag},
      {"long extra", long_extra},
  };
  const std::string data = varied_text(900, 4);
  for (const auto& c : cases) {
    // As the first header and as a following one.
    drained got = drain_bytes(gzip_member(data.substr(0, 600), c.options) +
                              gzip_member(data.substr(600), c.options));
    EXPECT_EQ(got.data, data) << c.label;
    EXPECT_EQ(got.end, 0) << c.label;
  }
}

TEST(GzReaderHeader, TrailerAndHeaderAcrossAnInputBlock) {
  // Stored data, so that the first member's length is under control; its
  // file name is stretched to move the end of the first 16384-byte block
  // through its trailer and the next member's header.
  const std::string first = varied_text(16000, 5);
  const std::string second = varied_text(700, 6);
  gzip_member_options stored;
  stored.level = 0;
  stored.name = "n";
  const size_t base = gzip_member(first, stored).size();
  const std::string next = gzip_member(second, all_fields());
  const size_t next_header = gzip_header(all_fields()).size();
  for (size_t end = 16384 - next_header - 1; end <= 16384 + 9; ++end) {
    gzip_member_options options = stored;
    options.name = std::string(end - base + 1, 'n');
    std::string member = gzip_member(first, options);
    ASSERT_EQ(member.size(), end);
    drained got = drain_bytes(member + next);
    EXPECT_EQ(got.data, first + second) << "first member ends at " << end;
    EXPECT_EQ(got.end, 0) << "first member ends at " << end;
  }
}

TEST(GzReaderHeader, BadFirstHeaderFailsEveryRead) {
  gzip_member_options method9, method0, flag20, flag40, flag80;
  method9.method = 9;
  method0.method = 0;
  flag20.flags = 0x20;
  flag40.flags = 0x40;
  flag80.flags = 0x80;
  const std::string named = gzip_header(all_fields());
  const size_t name_at = named.find("dir/archive");
  gzip_member_options extra;
  extra.extra = std::string(100, 'x');
  gzip_member_options crc_only;
  crc_only.header_crc = true;
  struct {
    const char* label;
    std::string input;
  } cases[] = {
      {"method 9", gzip_member("data", method9)},
      {"method 0", gzip_member("data", method0)},
      {"flag 0x20", gzip_member("data", flag20)},
      {"flag 0x40", gzip_member("data", flag40)},
      {"flag 0x80", gzip_member("data", flag80)},
      {"magic only", "\x1f\x8b"},
      {"method only", "\x1f\x8b\x08"},
      {"cut inside MTIME", "\x1f\x8b\x08\x00\x01\x02"},
      {"cut inside the extra field", gzip_header(extra).substr(0, 30)},
      {"cut inside the file name", named.substr(0, name_at + 5)},
      {"cut inside the comment", named.substr(0, named.size() - 5)},
      {"cut inside the header CRC", gzip_header(crc_only).substr(0, 11)},
      {"no deflate data", gzip_header()},
  };
  for (const auto& c : cases) {
    input_stream in(c.input);
    open_reader r(in.get());
    ASSERT_NE(r.reader, nullptr) << c.label;
    drained got = drain(r.reader);
    EXPECT_EQ(got.data, "") << c.label;
    EXPECT_EQ(got.end, -1) << c.label;
  }
}

TEST(GzReaderTrailer, NeverChecked) {
  const std::string data = varied_text(1500, 8);
  const std::string next = varied_text(200, 9);
  struct {
    const char* label;
    gzip_member_options options;
    bool last;  // a cut trailer can only end the input
  } cases[] = {
      {"wrong CRC32", {}, false},  {"wrong ISIZE", {}, false}, {"both wrong", {}, false},
      {"no trailer", {}, true},    {"1 trailer byte", {}, true}, {"4 trailer bytes", {}, true},
      {"7 trailer bytes", {}, true},
  };
  cases[0].options.wrong_crc = true;
  cases[1].options.wrong_isize = true;
  cases[2].options.wrong_crc = cases[2].options.wrong_isize = true;
  cases[3].options.trailer_bytes = 0;
  cases[4].options.trailer_bytes = 1;
  cases[5].options.trailer_bytes = 4;
  cases[6].options.trailer_bytes = 7;
  for (const auto& c : cases) {
    std::string input = gzip_member(data, c.options);
    std::string expected = data;
    if (!c.last) {
      input += gzip_member(next);
      expected += next;
    }
    drained got = drain_bytes(input);
    EXPECT_EQ(got.data, expected) << c.label;
    EXPECT_EQ(got.end, 0) << c.label;
  }
}

TEST(GzReaderDeflate, CorruptDataFailsTheReadThatMeetsIt) {
  // 0x07: a final block of the reserved type 3.
  const std::string corrupt = gzip_header() + "\x07" + std::string(20, 'z');
  drained alone = drain_bytes(corrupt);
  EXPECT_EQ(alone.data, "");
  EXPECT_EQ(alone.end, -1);

  // The second read decodes the first member's last 488 bytes, meets the
  // corrupt member and drops them.
  const std::string data = varied_text(1000, 10);
  drained after = drain_bytes(gzip_member(data) + corrupt);
  EXPECT_EQ(after.data, data.substr(0, 512));
  EXPECT_EQ(after.end, -1);

  // The single byte 0x1f is no transparent input: inflate rejects it.
  drained lone = drain_bytes("\x1f");
  EXPECT_EQ(lone.data, "");
  EXPECT_EQ(lone.end, -1);
}

// A member cut at every offset inside its deflate data: the reads deliver
// what inflate can decode from the prefix, in whole 512-byte pieces, and the
// call in which inflate runs dry drops the bytes it had placed and fails.
// Only when the input was all taken by the time a piece filled has the end
// of the input already been met, so the last short piece is still
// delivered and the next call fails.
TEST(GzReaderDeflate, CutShortDataNeverEndsCleanly) {
  const std::string data = varied_text(6000, 3);
  const std::string deflate = raw_deflate(data);
  const std::string header = gzip_header();
  for (size_t cut = 0; cut < deflate.size(); ++cut) {
    const prefix_decoding decoded = decode_prefix(deflate.substr(0, cut), 512);
    const size_t expected =
        decoded.input_taken ? decoded.produced : decoded.produced / 512 * 512;
    drained got = drain_bytes(header + deflate.substr(0, cut));
    ASSERT_EQ(got.data.size(), expected) << "cut at " << cut;
    EXPECT_EQ(got.data, data.substr(0, expected)) << "cut at " << cut;
    EXPECT_EQ(got.end, -1) << "cut at " << cut;
  }
}

// A read error where the deflate data stop: the call that meets it returns
// what it has placed (or -1 if nothing), so everything decoded is delivered,
// except what inflate still held back when its input had all been taken.
TEST(GzReaderReadError, InsideDeflateDataFails) {
  const std::string data = varied_text(6000, 3);
  const std::string deflate = raw_deflate(data);
  const std::string header = gzip_header();
  for (size_t cut = 0; cut < deflate.size(); ++cut) {
    const prefix_decoding decoded = decode_prefix(deflate.substr(0, cut), 512);
    const size_t expected =
        decoded.input_taken ? decoded.produced_when_taken : decoded.produced;
    drained got = drain_failing(header + deflate.substr(0, cut));
    ASSERT_EQ(got.data.size(), expected) << "error at " << cut;
    EXPECT_EQ(got.data, data.substr(0, expected)) << "error at " << cut;
    EXPECT_EQ(got.end, -1) << "error at " << cut;
  }

  // Past the first input blocks: stored data, error after the third refill.
  const std::string big = varied_text(40000, 11);
  const std::string big_deflate = raw_deflate(big, 0);
  for (size_t cut : {size_t{16384}, size_t{16384 + 1000}, size_t{2 * 16384 + 5}}) {
    const std::string prefix = big_deflate.substr(0, cut - header.size());
    const prefix_decoding decoded = decode_prefix(prefix, 512);
    const size_t expected =
        decoded.input_taken ? decoded.produced_when_taken : decoded.produced;
    drained got = drain_failing(header + prefix);
    EXPECT_EQ(got.data, big.substr(0, expected)) << "error at " << cut;
    EXPECT_EQ(got.end, -1) << "error at " << cut;
  }
}

TEST(GzReaderReadError, InHeadersAndTrailers) {
  const std::string data = varied_text(800, 12);
  const std::string member = gzip_member(data);
  const size_t deflate_end = member.size() - 8;
  const std::string next = gzip_member("next member", all_fields());
  const std::string input = member + next;
  struct {
    const char* label;
    std::string good_bytes;
    std::string delivered;
    int end;
  } cases[] = {
      {"after the first byte", input.substr(0, 1), "", -1},
      {"inside the first header", input.substr(0, 5), "", -1},
      // The member's data are all delivered, but the stream is no more
      // complete than the input: the next call fails.
      {"right after the deflate data", input.substr(0, deflate_end), data, -1},
      {"inside the trailer", input.substr(0, deflate_end + 3), data, -1},
      {"right after the trailer", member, data, -1},
      {"inside the next header", input.substr(0, member.size() + 12), data, -1},
      // Garbage after the member ends the data before the error is met.
      {"after trailing garbage", member + "garbage", data, 0},
  };
  for (const auto& c : cases) {
    drained got = drain_failing(c.good_bytes);
    EXPECT_EQ(got.data, c.delivered) << c.label;
    EXPECT_EQ(got.end, c.end) << c.label;
  }
}

TEST(GzReaderReadError, SourceFailingAtItsFirstByte) {
  // fread on a directory fails with EISDIR: a failure, not empty input.
  // (The program never gets here: its own first-byte test meets the error.)
  temp_dir dir;
  FILE* source = fopen(dir.path().c_str(), "rb");
  ASSERT_NE(source, nullptr);
  {
    open_reader r(source);
    ASSERT_NE(r.reader, nullptr);
    EXPECT_TRUE(ferror(source));
    drained got = drain(r.reader);
    EXPECT_EQ(got.data, "");
    EXPECT_EQ(got.end, -1);
  }
  fclose(source);
}

TEST(GzReaderReadError, InTransparentInput) {
  // Every byte before the error comes through; the call that meets it
  // returns what it has, the next one fails.
  const std::string input = "\x1f\x20" + varied_text(40000, 15);
  for (size_t good : {size_t{2}, size_t{1000}, size_t{16384}, size_t{16384 + 700}, size_t{40002}}) {
    for (unsigned piece : {512u, 7u}) {
      drained got = drain_failing(input.substr(0, good), piece);
      EXPECT_TRUE(got.data == input.substr(0, good)) << good << " by " << piece;
      EXPECT_EQ(got.end, -1) << good << " by " << piece;
    }
  }
}

TEST(GzReaderTransparent, InputPassesThroughUnchanged) {
  const std::string rest = "the rest of the input\n";
  for (int second = 0; second < 256; ++second) {
    if (second == 0x8b) continue;
    const std::string input = std::string("\x1f") + static_cast<char>(second) + rest;
    drained got = drain_bytes(input);
    EXPECT_EQ(got.data, input) << second;
    EXPECT_EQ(got.end, 0) << second;
  }
  // A first byte other than 0x1f: the front end reads such input itself, but
  // the reader passes it through as well.
  drained plain = drain_bytes("plain");
  EXPECT_EQ(plain.data, "plain");
  EXPECT_EQ(plain.end, 0);
}

TEST(GzReaderRequests, OddSizesJoinToTheSameData) {
  const std::string data = varied_text(50000, 13);
  const std::string members = gzip_member(data.substr(0, 20000)) +
                              gzip_member(data.substr(20000, 3), all_fields()) +
                              gzip_member(data.substr(20003));
  // Transparent input longer than the input block: the rest is read
  // straight into the caller's buffer, also by requests larger than a block.
  const std::string transparent = "\x1f\x8c" + data;
  for (unsigned piece : {1u, 7u, 511u, 512u, 513u, 20000u}) {
    drained decoded = drain_bytes(members, piece);
    EXPECT_EQ(decoded.data, data) << piece;
    EXPECT_EQ(decoded.end, 0) << piece;
    drained passed = drain_bytes(transparent, piece);
    EXPECT_EQ(passed.data, transparent) << piece;
    EXPECT_EQ(passed.end, 0) << piece;
  }
}

TEST(GzReaderRequests, ZeroBytesReadsNothing) {
  const std::string data = varied_text(3000, 14);
  const std::string transparent = "\x1f\x01" + data;
  for (const std::string& input :
       {gzip_member(data.substr(0, 1000)) + gzip_member(data.substr(1000)), transparent}) {
    const std::string expected = input == transparent ? transparent : data;
    input_stream in(input);
    open_reader r(in.get());
    ASSERT_NE(r.reader, nullptr);
    char untouched[4] = {'u', 'u', 'u', 'u'};
    EXPECT_EQ(gz_reader_read(r.reader, untouched, 0), 0);
    char piece[512];
    ASSERT_EQ(gz_reader_read(r.reader, piece, 512), 512);
    EXPECT_EQ(gz_reader_read(r.reader, untouched, 0), 0);
    EXPECT_EQ(std::string(untouched, 4), "uuuu");
    drained rest = drain(r.reader);
    EXPECT_EQ(std::string(piece, 512) + rest.data, expected);
    EXPECT_EQ(rest.end, 0);
  }
  // After a failure the request of 0 bytes fails as well (drain checks it).
  EXPECT_EQ(drain_bytes(gzip_header()).end, -1);
}

// Decoding ahead against the unbuffered reader, call for call: the
// results, the bytes of every successful call and the repeated end. Each
// input is read with 512-byte requests, as the program's callers make, and
// with a schedule of odd sizes, from a source that ends and from one that
// fails where the bytes stop. Decoding ahead must also never have taken
// more of the source than the unbuffered reader by the end of a call: a
// pipe that stays open after the archive must not hold the program up.
struct call_record {
  std::vector<int> results;
  std::string bytes;
  std::vector<long> source_taken;  // after each call, where ftell can tell
};

// In a schedule, 0 stands for pieces of 512 bytes taken in place, as many
// as gz_reader_take hands out (up to a few at a time), each recorded as a
// call; where it hands out none, a call asks for 512.
const unsigned taken_pieces = 0;

call_record record_calls(gz_reader* reader, FILE* source,
                         const std::vector<unsigned>& schedule) {
  call_record record;
  std::vector<char> buffer(512 + *std::max_element(schedule.begin(), schedule.end()));
  for (size_t call = 0, ended = 0; ended < 3; ++call) {
    unsigned count = schedule[call % schedule.size()];
    if (count == taken_pieces) {
      unsigned char* pieces = nullptr;
      unsigned got = gz_reader_take(reader, 512, 1 + call % 7, &pieces);
      for (unsigned i = 0; i < got; ++i) {
        record.results.push_back(512);
        record.source_taken.push_back(ftell(source));
        record.bytes.append(reinterpret_cast<char*>(pieces) + 512 * i, 512);
      }
      if (got > 0) continue;
      EXPECT_EQ(pieces, nullptr) << "left alone when none are handed out";
      count = 512;
    }
    int got = gz_reader_read(reader, buffer.data(), count);
    record.results.push_back(got);
    record.source_taken.push_back(ftell(source));
    if (got > 0) record.bytes.append(buffer.data(), static_cast<size_t>(got));
    if (got <= 0) ++ended;
  }
  return record;
}

template <typename stream>
call_record record_with(gz_reader* (*open)(FILE*, const char*), const std::string& input,
                        const std::vector<unsigned>& schedule) {
  stream source(input);
  gz_reader* reader = open(source.get(), "rb");
  call_record record = record_calls(reader, source.get(), schedule);
  gz_reader_close(reader);
  return record;
}

using schedule_list = std::vector<std::vector<unsigned>>;
const schedule_list usual_schedules = {{512}, {300, 512, 1, 70000, 4097}, {taken_pieces}};

// Returns false (after one failure message) at the first difference.
template <typename stream>
bool readers_agree(const std::string& input, const std::string& label,
                   const schedule_list& schedules = usual_schedules) {
  for (const auto& schedule : schedules) {
    call_record ahead = record_with<stream>(gz_reader_open, input, schedule);
    const std::vector<unsigned> unbuffered_schedule =
        schedule[0] == taken_pieces ? std::vector<unsigned>{512} : schedule;
    call_record unbuffered =
        record_with<stream>(gz_reader_open_unbuffered, input, unbuffered_schedule);
    if (ahead.results != unbuffered.results || ahead.bytes != unbuffered.bytes) {
      ADD_FAILURE() << label << ", schedule of " << schedule.size()
                    << ": decoding ahead delivered " << ahead.bytes.size() << " bytes in "
                    << ahead.results.size() << " calls, ending " << ahead.results.back()
                    << "; unbuffered " << unbuffered.bytes.size() << " in "
                    << unbuffered.results.size() << ", ending " << unbuffered.results.back();
      return false;
    }
    for (size_t call = 0; call < ahead.results.size(); ++call)
      if (ahead.source_taken[call] > unbuffered.source_taken[call]) {
        ADD_FAILURE() << label << ", schedule of " << schedule.size() << ": after call "
                      << call << " decoding ahead had taken " << ahead.source_taken[call]
                      << " bytes of the source, unbuffered "
                      << unbuffered.source_taken[call];
        return false;
      }
  }
  return true;
}

bool readers_agree_at_cut(const std::string& input, size_t cut, const std::string& name) {
  const std::string prefix = input.substr(0, cut);
  const std::string label = name + " cut at " + std::to_string(cut);
  return readers_agree<input_stream>(prefix, label + ", then the end") &&
         readers_agree<failing_input_stream>(prefix, label + ", then a read error");
}

// Raw deflate of `data` with a sync flush at the end and no final block,
// so that bytes appended after it begin a block of their own.
std::string deflate_flushed(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_SYNC_FLUSH);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  return out;
}

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

struct named_input {
  std::string name;
  std::string bytes;
};

// Small members of every block kind, alone and joined.
std::vector<named_input> small_inputs() {
  gzip_member_options stored;
  stored.level = 0;
  gzip_member_options fast;
  fast.level = 1;
  const std::string text = varied_text(9000, 40);
  return {
      {"dynamic blocks", gzip_member(text)},
      {"stored blocks", gzip_member(text.substr(0, 2500), stored)},
      {"fixed block", gzip_member("a short text, a short text, a short text", fast)},
      // Matches so cheap that one input byte decodes to a kilobyte: inflate
      // goes on for whole pieces after the input has run out.
      {"long runs", gzip_member(std::string(100000, 'z') + text.substr(0, 100) +
                                std::string(50000, 'y'))},
      {"members", gzip_member(text.substr(0, 1024)) + gzip_member("", all_fields()) +
                      gzip_member(text.substr(1024, 1500), stored) +
                      gzip_member(random_bytes(700, 41))},
  };
}

TEST(GzReaderDecodeAhead, SameResultsAtEveryCut) {
  for (const named_input& input : small_inputs())
    for (size_t cut = 0; cut <= input.bytes.size(); ++cut)
      if (!readers_agree_at_cut(input.bytes, cut, input.name)) break;
}

// Where the input blocks of 16384 bytes end, inside dynamic and stored data.
TEST(GzReaderDecodeAhead, SameResultsAtCutsNearInputBlockEnds) {
  gzip_member_options stored;
  stored.level = 0;
  const std::vector<named_input> inputs = {
      {"large dynamic member", gzip_member(varied_text(120000, 42))},
      {"large stored member", gzip_member(varied_text(40000, 43), stored)},
  };
  for (const named_input& input : inputs) {
    ASSERT_GT(input.bytes.size(), 2 * 16384u + 300) << input.name;
    for (size_t block_end : {16384u, 2 * 16384u})
      for (size_t cut = block_end - 300; cut <= block_end + 300; ++cut)
        if (!readers_agree_at_cut(input.bytes, cut, input.name)) break;
  }
}

// Seeded damage: bytes overwritten, bits flipped, bytes inserted or
// removed, anywhere after the first header, and sometimes a cut as well.
TEST(GzReaderDecodeAhead, SameResultsForSeededCorruptions) {
  std::vector<named_input> inputs = small_inputs();
  inputs.push_back({"large dynamic member", gzip_member(varied_text(60000, 44))});
  const size_t header = gzip_header().size();
  std::mt19937 generator(45);
  for (unsigned seed = 0; seed < 6000; ++seed) {
    const named_input& input = inputs[seed % inputs.size()];
    std::string bytes = input.bytes;
    const unsigned changes = 1 + generator() % 3;
    for (unsigned i = 0; i < changes && bytes.size() > header; ++i) {
      size_t at = header + generator() % (bytes.size() - header);
      switch (generator() % 4) {
        case 0: bytes[at] = static_cast<char>(generator()); break;
        case 1: bytes[at] = static_cast<char>(bytes[at] ^ (1 << generator() % 8)); break;
        case 2: bytes.insert(at, 1, static_cast<char>(generator())); break;
        case 3: bytes.erase(at, 1); break;
      }
    }
    if (generator() % 4 == 0) bytes.resize(header + generator() % (bytes.size() - header + 1));
    const std::string label = input.name + ", seed " + std::to_string(seed);
    if (!readers_agree<input_stream>(bytes, label) ||
        !readers_agree<failing_input_stream>(bytes, label + ", then a read error"))
      break;
  }
}

// Deflate blocks written bit by bit.
class bit_writer {
 public:
  void put(unsigned value, unsigned count) {  // least significant bit first
    for (unsigned i = 0; i < count; ++i) {
      pending_ |= ((value >> i) & 1u) << used_;
      if (++used_ == 8) {
        bytes_ += static_cast<char>(pending_);
        pending_ = used_ = 0;
      }
    }
  }
  void put_code(unsigned code, unsigned count) {  // Huffman codes: top bit first
    for (unsigned i = count; i-- > 0;) put((code >> i) & 1u, 1);
  }
  std::string bytes() {
    put(0, (8 - used_) % 8);
    return bytes_;
  }

 private:
  std::string bytes_;
  unsigned pending_ = 0, used_ = 0;
};

// A fixed-code block whose first match reaches 32768 bytes back.
std::string too_far_back_block() {
  bit_writer out;
  out.put(1, 1);        // final block
  out.put(1, 2);        // fixed codes
  out.put_code(1, 7);   // length 3
  out.put_code(29, 5);  // distances from 24577
  out.put(8191, 13);    // 32768
  return out.bytes() + std::string(30, 'z');
}

// A fixed-code block of a few literals, then a block of the reserved type:
// the literals' codes straddle the bytes, so that where the input block
// ends, inflate still has literals to decode from the bits in hand.
std::string literals_then_reserved_type_block() {
  bit_writer out;
  out.put(0, 1);
  out.put(1, 2);
  for (char c : std::string("literals")) out.put_code(0x30 + static_cast<unsigned>(c), 8);
  out.put_code(0, 7);  // end of block
  out.put(1, 1);
  out.put(3, 2);       // reserved
  return out.bytes() + std::string(30, 'z');
}

// A bad block right where a whole number of 512-byte requests ends, in the
// same member or in the next, with its first byte anywhere from inside the
// input block to the start of the next one: the unbuffered reader meets it
// either in the call that fills the last request or in the next call,
// depending on the fault, the member and the input in hand.
TEST(GzReaderDecodeAhead, SameResultsForCorruptionWhereARequestEnds) {
  const std::string reserved_type_block = "\x07" + std::string(30, 'z');
  // 128 records fill the first decoding-ahead buffer exactly.
  for (size_t records : {1u, 3u, 63u, 128u})
  for (const std::string& bad_block :
       {reserved_type_block, too_far_back_block(), literals_then_reserved_type_block()}) {
    const std::string data = varied_text(records * 512, 46);
    const std::string same_member = deflate_flushed(data) + bad_block;
    const std::string next_member = raw_deflate(data) + std::string(8, 't') +
                                    gzip_header() + bad_block;
    for (const std::string& body : {same_member, next_member}) {
      // The extra field moves the bad byte across the end of the first
      // input block, one byte at a time.
      const size_t unshifted = gzip_header().size() + 2 + body.size() - bad_block.size();
      for (size_t lands_at = 16384 - 40; lands_at <= 16384 + 3; ++lands_at) {
        if (lands_at < unshifted) continue;
        gzip_member_options shifted;
        shifted.extra = std::string(lands_at - unshifted, 'x');
        const std::string input = gzip_header(shifted) + body;
        const std::string label = std::to_string(records) + " records, bad byte at " +
                                  std::to_string(lands_at);
        if (!readers_agree<input_stream>(input, label, {{512}, {1}, {taken_pieces}})) return;
      }
      // And the plain case, in the first block.
      if (!readers_agree<input_stream>(gzip_header() + body, std::to_string(records)))
        return;
    }
  }
}

}  // namespace
