// The gzip member reader in-process: member headers and the seams between
// members, the end of the data, trailers, cut-short and corrupt input, read
// errors of the source, transparent mode and request sizes, each with every
// decoder this build has. Decoding ahead against the unbuffered reader is
// in gz_reader_decode_ahead_test.cc.
#include "input/gz_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/gzip_builder.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"

namespace {

// A reader over a FILE that the test keeps.
struct open_reader {
  open_reader(FILE* source, inflater_kind decoder)
      : reader(gz_reader_open_with(source, "rb", decoder)) {}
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

// Each test runs once per decoder: what it asserts holds for both, except
// where a test says otherwise.
class gz_reader_test : public testing::TestWithParam<inflater_kind> {
 protected:
  inflater_kind decoder() const { return GetParam(); }
  gz_reader* open(FILE* source, const char* fopen_mode = "rb") const {
    return gz_reader_open_with(source, fopen_mode, decoder());
  }

  template <typename stream>
  drained drain_from(const std::string& bytes, unsigned piece) const {
    stream source(bytes);
    open_reader r(source.get(), decoder());
    if (r.reader == nullptr) {
      ADD_FAILURE() << "open failed";
      return drained{};
    }
    return drain(r.reader, piece);
  }

  // Input that stops inside deflate data delivers what zlib's inflate
  // gives before it stops, `expected` bytes of `data`. ISA-L may still hold
  // back one byte there that it cannot place yet.
  void expect_delivered(const std::string& got, const std::string& data, size_t expected,
                        const char* label, size_t cut) const {
    const size_t held_back = decoder() == inflater_kind::isal ? 1 : 0;
    ASSERT_LE(got.size(), expected) << label << " " << cut;
    ASSERT_GE(got.size() + held_back, expected) << label << " " << cut;
    EXPECT_EQ(got, data.substr(0, got.size())) << label << " " << cut;
  }

  drained drain_bytes(const std::string& bytes, unsigned piece = 512) const {
    return drain_from<input_stream>(bytes, piece);
  }

  // As drain_bytes, over a source that fails with a read error after `bytes`.
  drained drain_failing(const std::string& bytes, unsigned piece = 512) const {
    return drain_from<failing_input_stream>(bytes, piece);
  }
};

std::vector<inflater_kind> available_decoders() {
  std::vector<inflater_kind> kinds;
  for (inflater_kind kind : {inflater_kind::zlib, inflater_kind::isal})
    if (inflater_available(kind)) kinds.push_back(kind);
  return kinds;
}

std::string decoder_label(const testing::TestParamInfo<inflater_kind>& info) {
  return info.param == inflater_kind::isal ? "isal" : "zlib";
}

#define DECODER_SUITE(suite)                                                    \
  class suite : public gz_reader_test {};                                       \
  INSTANTIATE_TEST_SUITE_P(EachDecoder, suite, testing::ValuesIn(available_decoders()), \
                           decoder_label)

DECODER_SUITE(GzReaderOpen);
DECODER_SUITE(GzReaderMembers);
DECODER_SUITE(GzReaderHeader);
DECODER_SUITE(GzReaderTrailer);
DECODER_SUITE(GzReaderDeflate);
DECODER_SUITE(GzReaderReadError);
DECODER_SUITE(GzReaderTransparent);
DECODER_SUITE(GzReaderRequests);
DECODER_SUITE(GzReaderFinish);

TEST_P(GzReaderOpen, ModeNeedsAnR) {
  input_stream in(gzip_member("data"));
  struct {
    const char* mode;
    bool opens;
  } cases[] = {{"r", true}, {"rb", true},  {"br", true},  {"xyzr", true},
               {"", false}, {"w", false}, {"wb", false}, {"b+", false}};
  for (const auto& c : cases) {
    rewind(in.get());
    gz_reader* reader = open(in.get(), c.mode);
    EXPECT_EQ(reader != nullptr, c.opens) << c.mode;
    if (reader == nullptr) continue;
    char buffer[8];
    EXPECT_EQ(gz_reader_read(reader, buffer, sizeof buffer), 4) << c.mode;
    gz_reader_close(reader);
  }
}

TEST_P(GzReaderMembers, MembersFollowEachOtherWithoutASeam) {
  const std::string data = varied_text(3000, 7);
  gzip_member_options named;
  named.name = "part";
  gzip_member_options best = all_header_fields();
  best.level = 9;
  const std::string input = gzip_member(data.substr(0, 300)) + gzip_member("") +
                            gzip_member(data.substr(300, 500), named) +
                            gzip_member(data.substr(800), best);
  input_stream in(input);
  open_reader r(in.get(), decoder());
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
  open_reader small(small_in.get(), decoder());
  char buffer[512];
  ASSERT_EQ(gz_reader_read(small.reader, buffer, 512), 500);
  EXPECT_EQ(std::string(buffer, 500), expected);
  EXPECT_EQ(gz_reader_read(small.reader, buffer, 512), 0);
}

TEST_P(GzReaderMembers, AnythingButAGoodHeaderAfterAMemberEndsTheData) {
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
  const std::string header = gzip_header(all_header_fields());
  for (size_t cut = 1; cut < header.size(); ++cut)
    cases.push_back({"header cut to " + std::to_string(cut), header.substr(0, cut)});

  for (const tail_case& c : cases) {
    drained got = drain_bytes(gzip_member(data) + c.tail);
    EXPECT_EQ(got.data, data) << c.label;
    EXPECT_EQ(got.end, 0) << c.label;
  }
}

TEST_P(GzReaderHeader, OptionalFieldsAreSteppedOver) {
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
      {"all fields", all_header_fields()}, {"extra", extra_only},   {"name", name_only},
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

TEST_P(GzReaderHeader, TrailerAndHeaderAcrossAnInputBlock) {
  // Stored data, so that the first member's length is under control; its
  // file name is stretched to move the end of the first 16384-byte block
  // through its trailer and the next member's header.
  const std::string first = varied_text(16000, 5);
  const std::string second = varied_text(700, 6);
  gzip_member_options stored;
  stored.level = 0;
  stored.name = "n";
  const size_t base = gzip_member(first, stored).size();
  const std::string next = gzip_member(second, all_header_fields());
  const size_t next_header = gzip_header(all_header_fields()).size();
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

TEST_P(GzReaderHeader, BadFirstHeaderFailsEveryRead) {
  gzip_member_options method9, method0, flag20, flag40, flag80;
  method9.method = 9;
  method0.method = 0;
  flag20.flags = 0x20;
  flag40.flags = 0x40;
  flag80.flags = 0x80;
  const std::string named = gzip_header(all_header_fields());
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
    open_reader r(in.get(), decoder());
    ASSERT_NE(r.reader, nullptr) << c.label;
    drained got = drain(r.reader);
    EXPECT_EQ(got.data, "") << c.label;
    EXPECT_EQ(got.end, -1) << c.label;
  }
}

// A trailer that is wrong, cut short or missing: every byte of the member
// is delivered, then the reads fail; the member after it is not delivered.
TEST_P(GzReaderTrailer, CheckedAgainstTheData) {
  const std::string data = varied_text(1500, 8);
  const std::string next = gzip_member(varied_text(200, 9));
  auto trailer = [](bool wrong_crc, bool wrong_isize, int bytes_kept) {
    gzip_member_options options;
    options.wrong_crc = wrong_crc;
    options.wrong_isize = wrong_isize;
    options.trailer_bytes = bytes_kept;
    return options;
  };
  struct {
    const char* label;
    gzip_member_options options;
    gz_end end;
  } cases[] = {
      {"wrong CRC32", trailer(true, false, 8), gz_end::crc_error},
      {"wrong ISIZE", trailer(false, true, 8), gz_end::length_error},
      {"both wrong", trailer(true, true, 8), gz_end::crc_error},
      {"no trailer", trailer(false, false, 0), gz_end::failed},
      {"1 trailer byte", trailer(false, false, 1), gz_end::failed},
      {"4 trailer bytes", trailer(false, false, 4), gz_end::failed},
      {"7 trailer bytes", trailer(false, false, 7), gz_end::failed},
  };
  for (const auto& c : cases) {
    // A cut trailer can only end the input.
    const bool whole = c.options.trailer_bytes == 8;
    const std::string input = gzip_member(data, c.options) + (whole ? next : "");
    input_stream in(input);
    open_reader r(in.get(), decoder());
    ASSERT_NE(r.reader, nullptr);
    drained got = drain(r.reader);
    EXPECT_EQ(got.data, data) << c.label;
    EXPECT_EQ(got.end, -1) << c.label;
    EXPECT_EQ(gz_reader_finish(r.reader), c.end) << c.label;
  }
}

TEST_P(GzReaderDeflate, CorruptDataFailsTheReadThatMeetsIt) {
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
TEST_P(GzReaderDeflate, CutShortDataNeverEndsCleanly) {
  const std::string data = varied_text(6000, 3);
  const std::string deflate = raw_deflate(data);
  const std::string header = gzip_header();
  for (size_t cut = 0; cut < deflate.size(); ++cut) {
    const size_t expected = delivered_before_end(deflate.substr(0, cut), 512);
    drained got = drain_bytes(header + deflate.substr(0, cut));
    expect_delivered(got.data, data, expected, "cut at", cut);
    EXPECT_EQ(got.end, -1) << "cut at " << cut;
  }
}

// A read error where the deflate data stop: the call that meets it returns
// what it has placed (or -1 if nothing), so everything decoded is delivered,
// except what inflate still held back when its input had all been taken.
TEST_P(GzReaderReadError, InsideDeflateDataFails) {
  const std::string data = varied_text(6000, 3);
  const std::string deflate = raw_deflate(data);
  const std::string header = gzip_header();
  for (size_t cut = 0; cut < deflate.size(); ++cut) {
    const size_t expected = delivered_before_read_error(deflate.substr(0, cut), 512);
    drained got = drain_failing(header + deflate.substr(0, cut));
    expect_delivered(got.data, data, expected, "error at", cut);
    EXPECT_EQ(got.end, -1) << "error at " << cut;
  }

  // Past the first input blocks: stored data, error after the third refill.
  const std::string big = varied_text(40000, 11);
  const std::string big_deflate = raw_deflate(big, 0);
  for (size_t cut : {size_t{16384}, size_t{16384 + 1000}, size_t{2 * 16384 + 5}}) {
    const std::string prefix = big_deflate.substr(0, cut - header.size());
    const size_t expected = delivered_before_read_error(prefix, 512);
    drained got = drain_failing(header + prefix);
    EXPECT_EQ(got.data, big.substr(0, expected)) << "error at " << cut;
    EXPECT_EQ(got.end, -1) << "error at " << cut;
  }
}

TEST_P(GzReaderReadError, InHeadersAndTrailers) {
  const std::string data = varied_text(800, 12);
  const std::string member = gzip_member(data);
  const size_t deflate_end = member.size() - 8;
  const std::string next = gzip_member("next member", all_header_fields());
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

TEST_P(GzReaderReadError, SourceFailingAtItsFirstByte) {
  // fread on a directory fails with EISDIR: a failure, not empty input.
  // (The program never gets here: its own first-byte test meets the error.)
  temp_dir dir;
  FILE* source = fopen(dir.path().c_str(), "rb");
  ASSERT_NE(source, nullptr);
  {
    open_reader r(source, decoder());
    ASSERT_NE(r.reader, nullptr);
    EXPECT_TRUE(ferror(source));
    drained got = drain(r.reader);
    EXPECT_EQ(got.data, "");
    EXPECT_EQ(got.end, -1);
  }
  fclose(source);
}

TEST_P(GzReaderReadError, InTransparentInput) {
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

TEST_P(GzReaderTransparent, InputPassesThroughUnchanged) {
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

TEST_P(GzReaderRequests, OddSizesJoinToTheSameData) {
  const std::string data = varied_text(50000, 13);
  const std::string members = gzip_member(data.substr(0, 20000)) +
                              gzip_member(data.substr(20000, 3), all_header_fields()) +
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

TEST_P(GzReaderRequests, ZeroBytesReadsNothing) {
  const std::string data = varied_text(3000, 14);
  const std::string transparent = "\x1f\x01" + data;
  for (const std::string& input :
       {gzip_member(data.substr(0, 1000)) + gzip_member(data.substr(1000)), transparent}) {
    const std::string expected = input == transparent ? transparent : data;
    input_stream in(input);
    open_reader r(in.get(), decoder());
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

// The walk stops at its zero record and asks for the verdict: the rest of
// the member in hand is decoded and its trailer checked; a member of which
// nothing was delivered is not looked at.
TEST_P(GzReaderFinish, ChecksTheMemberInHand) {
  const std::string data = varied_text(5120, 16);
  gzip_member_options wrong_crc, wrong_isize, cut_trailer;
  wrong_crc.wrong_crc = true;
  wrong_isize.wrong_isize = true;
  cut_trailer.trailer_bytes = 3;
  const std::string good = gzip_member(data);
  struct {
    const char* label;
    std::string input;
    size_t records;  // read before finishing
    gz_end end;
  } cases[] = {
      {"good member", good, 2, gz_end::complete},
      {"wrong CRC", gzip_member(data, wrong_crc), 2, gz_end::crc_error},
      {"wrong ISIZE", gzip_member(data, wrong_isize), 2, gz_end::length_error},
      {"cut trailer", gzip_member(data, cut_trailer), 2, gz_end::failed},
      {"cut deflate data", good.substr(0, good.size() - 20), 2, gz_end::failed},
      {"bad member after the one in hand", good + gzip_member("next", wrong_crc), 2,
       gz_end::complete},
      {"bad member after the last byte delivered", good + gzip_member("next", wrong_crc), 10,
       gz_end::complete},
      {"nothing delivered yet", gzip_member(data, wrong_crc), 0, gz_end::complete},
  };
  for (bool unbuffered : {false, true}) {
    for (const auto& c : cases) {
      input_stream in(c.input);
      gz_reader* reader =
          unbuffered ? gz_reader_open_unbuffered(in.get(), "rb") : open(in.get());
      ASSERT_NE(reader, nullptr);
      char record[512];
      for (size_t i = 0; i < c.records; ++i)
        ASSERT_EQ(gz_reader_read(reader, record, 512), 512) << c.label;
      EXPECT_EQ(gz_reader_finish(reader), c.end) << c.label;
      EXPECT_EQ(gz_reader_read(reader, record, 512), c.end == gz_end::complete ? 0 : -1)
          << c.label;
      gz_reader_close(reader);
    }
  }
}

// A read of the source that fails is told from input that just stops
// there: the same bytes, then a read error or the end.
TEST(GzReaderFinish, TellsAReadErrorFromAnEnd) {
  const std::string data = varied_text(5120, 18);
  const std::string good = gzip_member(data);
  const std::string next = gzip_member("next", all_header_fields());
  const std::string transparent = "\x1f\x20" + varied_text(2000, 19);
  struct {
    const char* label;
    std::string bytes;
    size_t reads;  // of 512 bytes before finishing, whatever they return
    gz_end failing, ended;
  } cases[] = {
      {"inside the deflate data, met by finishing", good.substr(0, good.size() - 20), 2,
       gz_end::read_error, gz_end::failed},
      {"inside the deflate data, met by a read", good.substr(0, good.size() - 20), 11,
       gz_end::read_error, gz_end::failed},
      {"inside the trailer", good.substr(0, good.size() - 3), 10, gz_end::read_error,
       gz_end::failed},
      {"in the next header, met by a read", good + next.substr(0, 4), 11, gz_end::read_error,
       gz_end::complete},
      {"in the next header, nothing of it delivered", good + next.substr(0, 4), 10,
       gz_end::complete, gz_end::complete},
      {"in transparent input", transparent, 5, gz_end::read_error, gz_end::complete},
      {"at the first byte", "", 1, gz_end::read_error, gz_end::complete},
  };
  for (auto open : {gz_reader_open, gz_reader_open_unbuffered}) {
    for (const auto& c : cases) {
      for (bool fails : {true, false}) {
        failing_input_stream failing(c.bytes);
        input_stream ended(c.bytes);
        gz_reader* reader = open(fails ? failing.get() : ended.get(), "rb");
        ASSERT_NE(reader, nullptr);
        char record[512];
        for (size_t i = 0; i < c.reads; ++i) gz_reader_read(reader, record, 512);
        EXPECT_EQ(gz_reader_finish(reader), fails ? c.failing : c.ended)
            << c.label << (fails ? ", failing" : ", ended");
        gz_reader_close(reader);
      }
    }
  }
}

// Nothing after the trailer is read: with the member's end at the end of
// an input block, a source that fails beyond it is never asked again.
TEST_P(GzReaderFinish, ReadsNothingAfterTheTrailer) {
  gzip_member_options stored;
  stored.level = 0;
  const std::string data = varied_text(30000, 17);
  const size_t base = gzip_member(data, stored).size();
  stored.name = std::string(2 * 16384 - base - 1, 'n');  // and its NUL
  const std::string member = gzip_member(data, stored);
  ASSERT_EQ(member.size(), 2 * 16384u);
  for (bool unbuffered : {false, true}) {
    failing_input_stream in(member);
    gz_reader* reader =
        unbuffered ? gz_reader_open_unbuffered(in.get(), "rb") : open(in.get());
    ASSERT_NE(reader, nullptr);
    char record[512];
    ASSERT_EQ(gz_reader_read(reader, record, 512), 512);
    EXPECT_EQ(gz_reader_finish(reader), gz_end::complete);
    EXPECT_FALSE(ferror(in.get()));
    gz_reader_close(reader);
  }
}

}  // namespace
