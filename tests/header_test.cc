// The header record: numeric fields, checksum, magic and path assembly.
#include "format/header.h"
#include "disk/paths.h"
#include "format/tar_number.h"

#include <gtest/gtest.h>

#include <string>

#include "support/tar_builder.h"

namespace {

// Checks the parsers that read one 512-byte tar header record: octal and base-256 numbers, the
// checksum, the magic and the entry path. Each test lays bytes at fixed offsets in a record, hands
// the raw bytes to a parser and compares the result with a worked value. Records made here start
// as all NULs, so a field shorter than its width is ended by a NUL, while one that fills its width
// has no terminator and tests the bound. The checksum and path tests start from a complete header
// instead and overwrite single fields.
std::string record_with(size_t offset, const std::string& bytes) {
  std::string record(512, '\0');
  set_field(&record, offset, bytes);
  return record;
}

uint64_t octal_at(const std::string& record, size_t offset, size_t width) {
  return parse_octal(reinterpret_cast<const unsigned char*>(record.data()), offset, width);
}

// The size field: octal digits across all twelve bytes, 64-bit.
TEST(ParseOctal, FieldForms) {
  // A field without a leading octal digit yields 0 rather than an error, and digits end at the
  // first other byte, so "17x7" gives 017. Literals such as "\0" "777" are split because the
  // escape would otherwise take in the digits after it.
  struct {
    std::string field;
    uint64_t value;
  } cases[] = {
      {std::string("0000644\0", 8), 0644},
      {"   755 ", 0755},
      {std::string("\0" "777", 4), 0},          // leading NUL is not skipped
      {"", 0},
      {"12345670", 012345670},
      {"17x7", 017},
      {"8", 0},
      {"-1", 0},
      {"+7", 0},
      {"\x80" "777", 0},                         // not octal: see parse_size_field
      {"40000000000", uint64_t{1} << 32},        // 4 GiB
      {"37777777777", 0xFFFFFFFFu},
      {"77777777777", (uint64_t{1} << 33) - 1},
      {"100000000001", (uint64_t{1} << 33) + 1},
      {"777777777777", (uint64_t{1} << 36) - 1},  // every byte a digit
  };
  for (const auto& c : cases)
    EXPECT_EQ(octal_at(record_with(124, c.field), 124, 12), c.value) << c.field;
}

TEST(ParseOctal, StopsAtTheEndOfItsField) {
  // Digits filling the field end at its last byte, whatever follows.
  std::string record = record_with(148, "12345670");
  // Offset 156 is the first byte past the field (148 + 8). A parser reading on would take this
  // digit too and return 0123456700.
  record[156] = '0';
  EXPECT_EQ(octal_at(record, 148, 8), 012345670u);
  std::string mode = record_with(100, "00007777");
  set_field(&mode, 108, "0001750");
  EXPECT_EQ(octal_at(mode, 100, 8), 07777u);
  // Skipping blanks has to stop at the field's width as well; with no digit found the value is 0.
  std::string blanks(512, ' ');
  EXPECT_EQ(octal_at(blanks, 400, 12), 0u);
  // 511 + 1 is the end of the record, so nothing may be read beyond this single byte.
  EXPECT_EQ(octal_at(record_with(511, "7"), 511, 1), 7u);
}

TEST(ParseSizeField, OctalAndBase256) {
  // Base-256 values are big-endian after a first byte of 0x80: \x02\x40\0\0\0 is 0x240000000, or 9
  // * 2^30. The largest size accepted is 2^63 - 1; negative values are refused.
  struct {
    std::string field;
    bool valid;
    uint64_t value;
  } cases[] = {
      {"00000001750 ", true, 01750},
      {"777777777777", true, (uint64_t{1} << 36) - 1},
      {std::string("\x80\0\0\0\0\0\0\0\0\0\x10\0", 12), true, 4096},
      {std::string("\x80\0\0\0\0\0\0\x02\x40\0\0\0", 12), true, uint64_t{9} << 30},  // 9 GiB
      {std::string("\x80\0\0\0\x7f\xff\xff\xff\xff\xff\xff\xff", 12), true,
       (uint64_t{1} << 63) - 1},
      {std::string("\x80\0\0\0\x80\0\0\0\0\0\0\0", 12), false, 0},  // 2^63
      {std::string("\x80\0\0\x01\0\0\0\0\0\0\0\0", 12), false, 0},  // 2^64
      {std::string(12, '\xff'), false, 0},                                   // -1
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfc\x00", 12), false, 0},
      {std::string("\x81\0\0\0\0\0\0\0\0\0\0\x01", 12), false, 0},  // no such form
  };
  for (const auto& c : cases) {
    std::string record = record_with(124, c.field);
    // No case expects 12345, so a parser that reports success without storing a value fails the
    // test.
    uint64_t size = 12345;
    // Takes a pointer to the field itself, unlike parse_octal, which takes the record and an
    // offset.
    EXPECT_EQ(parse_size_field(reinterpret_cast<const unsigned char*>(record.data()) + 124, &size),
              c.valid);
    if (c.valid) {
      EXPECT_EQ(size, c.value);
    }
  }
}

// The other numeric fields that may be binary: times before 1970 and ids
// that GNU tar stores in base-256.
TEST(ParseNumericField, NegativeAndPositiveForms) {
  // Negative values are two's complement with a first byte of 0xff: the low half 0xc53e7200 is
  // 2^32 - 0x3ac18e00, hence -0x3ac18e00. A first byte of 0xfe is refused, though octal digits are
  // still accepted.
  struct {
    std::string field;
    bool valid;
    int64_t value;
  } cases[] = {
      {"07654321", true, 07654321},
      {std::string(8, '\xff'), true, -1},
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xfe", 8), true, -2},
      {std::string("\xff\xff\xff\xff\xc5\x3e\x72\x00", 8), true, -0x3ac18e00},
      {std::string("\x80\0\0\0\0\x01\0\0", 8), true, 65536},
      {std::string("\xff\x80\0\0\0\0\0\0\0\0\0\0", 12), false, 0},  // below -2^63
      {std::string("\xfe\0\0\0\0\0\0\0", 8), false, 0},
  };
  for (const auto& c : cases) {
    int64_t value = 12345;
    EXPECT_EQ(parse_numeric_field(reinterpret_cast<const unsigned char*>(c.field.data()),
                                  c.field.size(), &value),
              c.valid)
        << c.value;
    if (c.valid) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(Checksum, StoredFormsThatMatch) {
  tar_entry entry;
  entry.name = "file.txt";
  std::string base = tar_header(entry);
  unsigned long sum = header_sum(base);
  // Every form fills the eight bytes of the field: six digits, NUL and blank; seven digits and
  // NUL; or two blanks, five digits and one closing byte.
  char six[16], seven[16], spaced[16];
  snprintf(six, sizeof six, "%06lo", sum);
  snprintf(seven, sizeof seven, "%07lo", sum);
  snprintf(spaced, sizeof spaced, "  %05lo", sum);
  const std::string forms[] = {
      std::string(six) + std::string(1, '\0') + " ",
      std::string(seven) + std::string(1, '\0'),
      std::string(spaced) + " ",
      std::string(spaced) + std::string(1, '\0'),
  };
  for (const std::string& form : forms) {
    std::string record = base;
    set_field(&record, 148, form);
    checksum_result result = verify_checksum(reinterpret_cast<unsigned char*>(&record[0]));
    EXPECT_TRUE(result.matches) << form;
    // The sum taken before the field was rewritten still holds, because the checksum field counts
    // as blanks whatever it contains.
    EXPECT_EQ(result.computed, sum);
    EXPECT_EQ(result.stored, sum);
  }
}

TEST(Checksum, MismatchesAndMask) {
  tar_entry entry;
  entry.name = std::string("caf\xC3\xA9", 5);  // bytes of 0x80 and above
  std::string record = tar_header(entry);
  unsigned long unsigned_sum = header_sum(record);
  // A writer that summed signed bytes stores a smaller value, which counts
  // as a match; one off either sum does not, and the sum shown for it is
  // the unsigned one.
  const unsigned long signed_sum = unsigned_sum - 2 * 256;
  // Each of the two high bytes counts 256 less when signed: 0xC3 is 195 or -61. Subtracting only
  // 256 would treat one byte as signed and the other as unsigned, so that must not match.
  const struct {
    unsigned long stored;
    bool matches;
  } stored_cases[] = {
      {signed_sum, true}, {signed_sum - 1, false}, {signed_sum + 1, false},
      {unsigned_sum + 1, false}, {unsigned_sum - 256, false},
  };
  char field[32];
  checksum_result result;
  for (const auto& c : stored_cases) {
    snprintf(field, sizeof field, "%06lo", c.stored);
    set_field(&record, 148, std::string(field) + std::string(1, '\0') + " ");
    result = verify_checksum(reinterpret_cast<unsigned char*>(&record[0]));
    EXPECT_EQ(result.matches, c.matches) << c.stored;
    // Holds for the matching case too: a match through the signed sum still reports the unsigned
    // one.
    EXPECT_EQ(result.computed, unsigned_sum) << c.stored;
    EXPECT_EQ(result.stored, c.stored);
  }

  // A signed sum below zero matches nothing, not even through the mask.
  tar_entry high;
  high.name = std::string(100, '\x80');
  std::string negative = tar_header(high);
  // The name's hundred bytes add 12800 unsigned but -12800 signed, a difference of 100 * 256,
  // which is enough to pull the whole sum below zero.
  const long negative_sum = static_cast<long>(header_sum(negative)) - 100 * 256L;
  ASSERT_LT(negative_sum, 0);
  // 21 bits are exactly seven octal digits, so the wrapped negative sum fits the field with its
  // NUL.
  snprintf(field, sizeof field, "%07lo", static_cast<unsigned long>(negative_sum) & 0x1FFFFFUL);
  set_field(&negative, 148, std::string(field) + std::string(1, '\0'));
  EXPECT_FALSE(verify_checksum(reinterpret_cast<unsigned char*>(&negative[0])).matches);

  // Eight digits fill the field: only the low 21 bits of the stored value
  // count, and the type flag '0' after them is not read on as a digit.
  std::string wide = tar_header(entry);
  // Without a digit here, reading past the field would go unnoticed.
  ASSERT_EQ(wide[156], '0');
  // 0x200000 is 10000000 octal, the lowest bit outside the mask; masking it off leaves the plain
  // sum.
  snprintf(field, sizeof field, "%08lo", unsigned_sum | 0x200000UL);
  set_field(&wide, 148, field);
  result = verify_checksum(reinterpret_cast<unsigned char*>(&wide[0]));
  EXPECT_TRUE(result.matches);
  EXPECT_EQ(result.stored, unsigned_sum);

  std::string blanks = tar_header(entry);
  set_field(&blanks, 148, "        ");
  result = verify_checksum(reinterpret_cast<unsigned char*>(&blanks[0]));
  EXPECT_FALSE(result.matches);
  EXPECT_EQ(result.stored, 0u);
}

TEST(Magic, OnlyUstarWithNul) {
  struct {
    std::string magic;
    bool ustar;
  } cases[] = {
      {std::string("ustar\0", 6), true},
      {"ustar ", false},
      {"USTAR", false},
      {std::string(6, '\0'), false},
  };
  // The parser gets the start of the record, not of the magic. The temporary record lives until
  // the whole expression ends, so the pointer stays valid during the call.
  for (const auto& c : cases)
    EXPECT_EQ(is_ustar(reinterpret_cast<const unsigned char*>(record_with(257, c.magic).data())),
              c.ustar)
        << c.magic;
}

// The buffer must hold the longest path, 155 + 1 + 100 = 256 bytes, and its closing NUL.
std::string assembled(const std::string& record) {
  char path[entry_path_size];
  assemble_entry_path(reinterpret_cast<const unsigned char*>(record.data()), path);
  return path;
}

TEST(EntryPath, Assembly) {
  tar_entry entry;
  entry.name = "n";
  entry.prefix = "p";
  EXPECT_EQ(assembled(tar_header(entry)), "p/n");

  // Both fields are filled to their full width and carry no NUL, so their lengths alone must end
  // the copying.
  entry.name = std::string(100, 'n');
  entry.prefix = std::string(155, 'p');
  std::string longest = assembled(tar_header(entry));
  EXPECT_EQ(longest, std::string(155, 'p') + "/" + std::string(100, 'n'));
  EXPECT_EQ(longest.size(), 256u);

  entry.prefix = "";
  EXPECT_EQ(assembled(tar_header(entry)), std::string(100, 'n'));

  // The two-blank magic of older writers: prefix bytes are not used.
  std::string old = tar_header(entry);
  // The NUL matters: the header still holds a hundred letters, and without it the rest would
  // follow "name".
  set_field(&old, 0, std::string("name\0", 5));
  set_field(&old, 257, "ustar  ");
  set_field(&old, 345, "junk");
  EXPECT_EQ(assembled(old), "name");

  std::string prefix_starts_nul = tar_header(entry);
  set_field(&prefix_starts_nul, 0, std::string("x\0", 2));
  // The first prefix byte, at 345, stays NUL, which makes the prefix empty despite the bytes after
  // it.
  set_field(&prefix_starts_nul, 346, "junk");
  EXPECT_EQ(assembled(prefix_starts_nul), "x");
}

TEST(EntryPath, DirectoryPartAndTrailingSlash) {
  // The directory part is the paths unit's, of the path as cut: a directory
  // entry "x/y/" lies in x as "x/y" does.
  struct {
    std::string path;
    std::string cut_path;
    int dir_length;
    char typeflag;
  } cases[] = {
      {"file", "file", -1, '0'},
      {"a/b", "a/b", 1, '0'},
      {"d/", "d", -1, '5'},
      {"x/y/", "x/y", 1, '5'},
      {"a//", "a/", -1, '5'},
      {"/x", "/x", 0, '0'},
      {"/", "/", -1, '5'},
      {"//", "/", -1, '5'},
      {"a//b", "a//b", 2, '0'},
  };
  for (const auto& c : cases) {
    unsigned char type = '0';
    char path[entry_path_size];
    snprintf(path, sizeof path, "%s", c.path.c_str());
    mark_slash_directory(path, &type);
    EXPECT_EQ(std::string(path), c.cut_path) << c.path;
    EXPECT_EQ(dir_part_length(path), c.dir_length) << c.path;
    EXPECT_EQ(type, c.typeflag) << c.path;
  }
}

}  // namespace
