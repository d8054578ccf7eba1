// The pax record parser on its own: the kept keywords, those consumed
// unstored, values cut at any point of the feed, and the malformations
// that make a header unusable.
#include "format/pax.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "format/sparse_map.h"

namespace {

// "LEN KEY=VALUE\n" with LEN counting itself.
std::string record(const std::string& keyword, const std::string& value) {
  const std::string body = " " + keyword + "=" + value + "\n";
  // The smallest guess is one digit plus the body. A body of 9 bytes, " path=ab\n", starts at 10,
  // but two digits and 9 bytes make 11, so the loop goes on to 11, which fits.
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// What a parse leaves behind. The names are copies, since the buffers the parser writes into end
// with parse(). The map is held by pointer, so its address stays the same when the result is
// moved.
struct parsed {
  entry_overrides values;
  std::string problem;  // empty when none
  std::string path, link;
  std::unique_ptr<sparse_map> map{new sparse_map};
};

// Parses `data` fed in pieces of `piece` bytes, with buffers of
// `name_size` bytes.
parsed parse(const std::string& data, size_t piece = 1 << 20, size_t name_size = 64) {
  parsed result;
  std::string path(name_size, '#'), link(name_size, '#');
  pax_parser parser;
  // The buffers are filled with '#' beforehand, so a name stored without its NUL would come out
  // with '#' after it and fail the comparison.
  pax_begin(&parser, &path[0], path.size(), &link[0], link.size(), result.map.get(),
            &result.values);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // The last piece may be shorter than the others. A piece of 0 would never advance, so callers
  // must pass at least 1. Empty data gives no feed at all.
  for (size_t at = 0; at < data.size(); at += piece)
    pax_feed(&parser, bytes + at, std::min(piece, data.size() - at));
  // Problems are asked for once, after all the data has been fed, even when an early record was
  // already malformed. Null means there was none.
  const char* problem = pax_finish(&parser);
  result.problem = problem != nullptr ? problem : "";
  const name_origin& p = result.values.path;
  const name_origin& l = result.values.link_target;
  // A buffer is read only when a record set the name and it fitted; otherwise the result stays
  // empty, and a test has to look at the source and the flag instead.
  if (p.source != name_source::header && !p.too_long) result.path = path.c_str();
  if (l.source != name_source::header && !l.too_long) result.link = link.c_str();
  return result;
}

// The path value holds a blank, a '=' and a newline, so a record must end by its length and its
// keyword at the first '='. The 3000-byte attribute spans several pieces of 512 and is far longer
// than the name buffers, and the size does not fit 32 bits.
TEST(Pax, KeptKeywordsWhateverThePieces) {
  const std::string data = record("mtime", "1700000000.123456789") +
                           record("path", "a/b c=d\nwith newline") + record("uid", "0") +
                           record("linkpath", "target") + record("size", "9663676416") +
                           record("SCHILY.xattr.user.big", std::string(3000, 'x')) +
                           record("comment", "");
  for (size_t piece : {size_t{1}, size_t{7}, size_t{512}, data.size()}) {
    parsed p = parse(data, piece);
    EXPECT_EQ(p.problem, "") << piece;
    EXPECT_EQ(p.path, "a/b c=d\nwith newline") << piece;
    EXPECT_EQ(p.link, "target") << piece;
    EXPECT_TRUE(p.values.size) << piece;
    EXPECT_EQ(p.values.size_value, 9663676416u) << piece;
    EXPECT_FALSE(p.values.path.too_long) << piece;
  }
}

// The source is pax even for a name that is too long, which tells it apart from a header that gave
// no name. The same value goes to path and linkpath, as each has a buffer and a flag of its own.
TEST(Pax, NamesLongerThanTheBufferAreFlaggedNotStored) {
  struct {
    std::string value;
    bool fits;
  } cases[] = {
      {std::string(63, 'n'), true},  // with its NUL, the whole buffer
      {std::string(64, 'n'), false},
      {std::string(5000, 'n'), false},
  };
  for (const auto& c : cases) {
    parsed p = parse(record("path", c.value) + record("linkpath", c.value));
    EXPECT_EQ(p.problem, "");
    EXPECT_EQ(p.values.path.source, name_source::pax) << c.value.size();
    EXPECT_EQ(p.values.path.too_long, !c.fits) << c.value.size();
    EXPECT_EQ(p.values.link_target.source, name_source::pax) << c.value.size();
    EXPECT_EQ(p.values.link_target.too_long, !c.fits) << c.value.size();
    if (c.fits) {
      EXPECT_EQ(p.path, c.value);
    }
  }
}

// Times to the nanosecond, also before 1970, owners by id and name. A value
// that is no number is dropped without a problem: only -p reads them.
TEST(Pax, TimesAndOwners) {
  // Nanoseconds count upward from the second below, also for negative times: -1.25 is -2 seconds
  // plus 750000000, and -0.75 is -1 plus 250000000. A fraction is scaled to nine digits, so ".5"
  // after 12 gives 500000000. A digit is needed before the dot.
  struct {
    std::string mtime;
    bool valid;
    int64_t seconds;
    uint32_t nanoseconds;
  } times[] = {
      {"1700000000.123456789", true, 1700000000, 123456789},
      {"1700000000", true, 1700000000, 0},
      {"12.5", true, 12, 500000000},
      {"12.1234567891", true, 12, 123456789},  // beyond nanoseconds: dropped
      {"-1.25", true, -2, 750000000},
      {"-0.75", true, -1, 250000000},
      {"-315619200", true, -315619200, 0},
      {"1.2.3", false, 0, 0},
      {"-", false, 0, 0},
      {".5", false, 0, 0},
      {"12x", false, 0, 0},
  };
  for (const auto& t : times) {
    parsed p = parse(record("mtime", t.mtime));
    EXPECT_EQ(p.problem, "") << t.mtime;
    EXPECT_EQ(p.values.mtime, t.valid) << t.mtime;
    if (t.valid) {
      EXPECT_EQ(p.values.mtime_value.seconds, t.seconds) << t.mtime;
      EXPECT_EQ(p.values.mtime_value.nanoseconds, t.nanoseconds) << t.mtime;
    }
  }

  // The group name is as long as its whole buffer, which leaves no room for the NUL. The uid is
  // above the signed 32-bit range but must come through unchanged.
  parsed p = parse(record("uid", "4000000000") + record("gid", "12") + record("uname", "alice") +
                   record("gname", std::string(owner_name_size, 'g')));
  EXPECT_EQ(p.problem, "");
  EXPECT_TRUE(p.values.uid);
  EXPECT_EQ(p.values.uid_value, 4000000000u);
  EXPECT_TRUE(p.values.gid);
  EXPECT_EQ(p.values.gid_value, 12u);
  EXPECT_TRUE(p.values.user_name);
  EXPECT_STREQ(p.values.user_name_value, "alice");
  EXPECT_TRUE(p.values.group_name);  // too long: kept empty, the id stands
  EXPECT_STREQ(p.values.group_name_value, "");

  // A dropped id does not stop the parse: the size in the record after the two bad ones is still
  // taken.
  parsed bad = parse(record("uid", "-1") + record("gid", "x") + record("size", "5"));
  EXPECT_EQ(bad.problem, "");
  EXPECT_FALSE(bad.values.uid);
  EXPECT_FALSE(bad.values.gid);
  EXPECT_TRUE(bad.values.size);

  // Beyond 63 bits an id is still given, as one that fits no id.
  parsed huge =
      parse(record("uid", "18446744073709551615") + record("gid", "1" + std::string(30, '0')));
  // The uid is exactly 2^64 - 1 and the gid is 10^30, and both come out as UINT64_MAX. A size this
  // large is instead a problem for the whole header, as MalformedRecords checks.
  EXPECT_EQ(huge.problem, "");
  EXPECT_TRUE(huge.values.uid);
  EXPECT_EQ(huge.values.uid_value, UINT64_MAX);
  EXPECT_TRUE(huge.values.gid);
  EXPECT_EQ(huge.values.gid_value, UINT64_MAX);
}

// The source stays at header, so the header's own names and size remain in force. An empty size is
// not a bad number either.
TEST(Pax, EmptyValuesSetNothing) {
  parsed p = parse(record("path", "") + record("size", "") + record("linkpath", ""));
  EXPECT_EQ(p.problem, "");
  EXPECT_EQ(p.values.path.source, name_source::header);
  EXPECT_FALSE(p.values.size);
  EXPECT_EQ(p.values.link_target.source, name_source::header);
}

// Also when the sparse name is too long: it still wins, and the entry is
// then skipped.
TEST(Pax, SparseNameWinsOverPathInEitherOrder) {
  // With the sparse name first, the later path must not overwrite it; with the path first, the
  // sparse name must replace one already stored. The 64-character name lacks room for its NUL in
  // the default buffer.
  for (bool name_first : {false, true}) {
    for (const std::string& real : {std::string("real/name"), std::string(64, 'n')}) {
      const std::string name = record("GNU.sparse.name", real);
      const std::string path = record("path", "./GNUSparseFile.1/name");
      parsed p = parse(name_first ? name + path : path + name);
      EXPECT_EQ(p.problem, "");
      EXPECT_EQ(p.values.path.source, name_source::sparse_name) << name_first;
      EXPECT_EQ(p.values.path.too_long, real.size() >= 64) << name_first;
      if (real.size() < 64) {
        EXPECT_EQ(p.path, real) << name_first;
      }
    }
  }
}

TEST(Pax, SparseMapsOfFormatsZeroAndOne) {
  // Format 0.1 puts the whole map in one record as offset,length pairs. Pieces of 3 bytes split
  // its numbers across feeds. The second segment, 4999990 plus 10, ends exactly at the real size.
  parsed v01 = parse(record("GNU.sparse.major", "0") + record("GNU.sparse.minor", "1") +
                         record("GNU.sparse.realsize", "5000000") +
                         record("GNU.sparse.numblocks", "2") +
                         record("GNU.sparse.map", "0,10,4999990,10"),
                     3);
  EXPECT_EQ(v01.problem, "");
  EXPECT_TRUE(v01.values.sparse);
  EXPECT_EQ(v01.values.sparse_real_size, 5000000u);
  EXPECT_EQ(v01.values.sparse_major, 0u);
  ASSERT_EQ(v01.map->count, 2u);
  EXPECT_EQ(v01.map->segments[1].offset, 4999990u);
  EXPECT_EQ(v01.map->segments[1].length, 10u);

  // Format 0.0 gives each segment as an offset record followed by a numbytes record, so the same
  // keywords repeat and must add to the map, not replace what came before.
  parsed v00 = parse(record("GNU.sparse.size", "300") + record("GNU.sparse.offset", "0") +
                     record("GNU.sparse.numbytes", "1") + record("GNU.sparse.offset", "200") +
                     record("GNU.sparse.numbytes", "100"));
  EXPECT_EQ(v00.problem, "");
  EXPECT_EQ(v00.values.sparse_real_size, 300u);
  ASSERT_EQ(v00.map->count, 2u);
  EXPECT_EQ(v00.map->segments[1].offset, 200u);

  // Format 1.0 keeps its map at the start of the entry's data, so the records mark the entry as
  // sparse and leave the map empty.
  parsed v10 = parse(record("GNU.sparse.major", "1") + record("GNU.sparse.minor", "0") +
                     record("GNU.sparse.realsize", "9663676416"));
  EXPECT_TRUE(v10.values.sparse);
  EXPECT_EQ(v10.values.sparse_major, 1u);
  EXPECT_EQ(v10.map->count, 0u);
}

// A map that cannot be taken spoils the entry but not the header's other
// records, so the entry's stored size still keeps the walk in step.
TEST(Pax, UnusableSparseMapsAreRefused) {
  // In turn: an offset without a length, an empty number, segments out of order, a non-digit, a
  // lone comma, and a length too large to hold.
  const char* const maps[] = {"0,10,5", "0,,5,5", "10,5,0,5", "0,x", ",", "0,99999999999999999999"};
  for (const char* map : maps) {
    parsed p = parse(record("GNU.sparse.map", map) + record("size", "7"));
    EXPECT_EQ(p.problem, "") << map;
    EXPECT_TRUE(p.values.sparse_refused) << map;
    EXPECT_EQ(p.values.size_value, 7u) << map;
  }
  // A length with no offset before it has nothing to pair with.
  parsed no_offset = parse(record("GNU.sparse.numbytes", "5"));
  EXPECT_TRUE(no_offset.values.sparse_refused);
}

TEST(Pax, MalformedRecords) {
  // The lengths are off by known amounts. "path=a" needs 9: with 7 the record stops right at the
  // '=', and with 11, where 10 would be right, its last byte is the '8' that starts the next
  // record. The 20 claims 8 bytes more than the 12 given. Sizes must stay below 2^63, however they
  // are written.
  struct {
    const char* label;
    std::string data;
    const char* problem;
  } cases[] = {
      {"length not a number", "x path=a\n", "bad record length"},
      {"no blank after the length", "12path=a\n", "bad record length"},
      {"no length at all", " path=a\n", "bad record length"},
      {"length beyond any record", "99999999999999 path=a\n", "bad record length"},
      {"no '='", "9 path a\n", "record without '='"},
      {"length too short for its '='", "7 path=a\n", "bad record length"},
      {"length one byte long", "11 path=a\n" + record("uid", "0"), "record not ended by a newline"},
      {"value cut short by the data's end", "20 path=abc\n", "record cut short"},
      {"length cut short", "1", "record cut short"},
      {"size not decimal", record("size", "12a"), "bad number"},
      {"size of 2^63", record("size", "9223372036854775808"), "bad number"},
      {"size of twenty digits from 2^63", record("size", "10000000000000000000"), "bad number"},
      {"size of 2^63 after leading zeros", record("size", "0009223372036854775808"), "bad number"},
      {"negative size", record("size", "-1"), "bad number"},
  };
  for (const auto& c : cases) {
    // A good record goes first, so each fault is met by a parser that has already finished one.
    parsed p = parse(record("uid", "0") + c.data);
    EXPECT_EQ(p.problem, c.problem) << c.label;
  }
}

// Leading zeros count for nothing, however many, in every number a pax
// header holds, as other readers take them.
TEST(Pax, LeadingZerosInEveryNumber) {
  // Forty zeros are more digits than any 64-bit number has, so a limit on the count of digits
  // would refuse these values.
  const std::string zeros(40, '0');
  const std::string data = record("size", zeros + "5") + record("uid", zeros + "7") +
                           record("mtime", zeros + "12.5") + record("GNU.sparse.realsize", zeros + "9") +
                           record("GNU.sparse.offset", zeros + "1") +
                           record("GNU.sparse.numbytes", zeros + "2") +
                           record("GNU.sparse.map", zeros + "4," + zeros + "3");
  for (size_t piece : {size_t{1}, size_t{7}, data.size()}) {
    parsed p = parse(data, piece);
    EXPECT_EQ(p.problem, "") << piece;
    EXPECT_EQ(p.values.size_value, 5u) << piece;
    EXPECT_EQ(p.values.uid_value, 7u) << piece;
    EXPECT_TRUE(p.values.mtime) << piece;
    EXPECT_EQ(p.values.mtime_value.seconds, 12) << piece;
    EXPECT_EQ(p.values.mtime_value.nanoseconds, 500000000u) << piece;
    EXPECT_EQ(p.values.sparse_real_size, 9u) << piece;
    EXPECT_FALSE(p.values.sparse_refused) << piece;
    // The offset and numbytes pair makes the first segment, 1 and 2, and the map record adds 4 and
    // 3 after it. They are in order, since the first ends at 3.
    ASSERT_EQ(p.map->count, 2u) << piece;
    EXPECT_EQ(p.map->segments[0].offset, 1u) << piece;
    EXPECT_EQ(p.map->segments[0].length, 2u) << piece;
    EXPECT_EQ(p.map->segments[1].offset, 4u) << piece;
    EXPECT_EQ(p.map->segments[1].length, 3u) << piece;
  }
  // The length counts its own zeros: 21 of them, "30", and the 7 bytes of " uid=0\n" make 30.
  EXPECT_EQ(parse(std::string(21, '0') + "30 uid=0\n").problem, "");  // LEN too
}

// No byte is fed here, so pax_finish comes straight after pax_begin.
TEST(Pax, EmptyDataIsWellFormed) {
  EXPECT_EQ(parse("").problem, "");
}

}  // namespace
