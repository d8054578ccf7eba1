// The header record: numeric fields, checksum, magic and path assembly.
#include "archive/header.h"

#include <gtest/gtest.h>

#include <string>

#include "support/tar_builder.h"

namespace {

std::string record_with(size_t offset, const std::string& bytes) {
  std::string record(512, '\0');
  set_field(&record, offset, bytes);
  return record;
}

uint32_t octal_at(const std::string& record, size_t offset) {
  return parse_octal(reinterpret_cast<const unsigned char*>(record.data()), offset);
}

TEST(ParseOctal, FieldForms) {
  struct {
    std::string field;
    uint32_t value;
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
      {"\x80" "777", 0},                         // base-256 form reads as 0
      {"40000000000", 0},                        // 4 GiB wraps to 0
      {"37777777777", 0xFFFFFFFFu},
      {"77777777777", 0xFFFFFFFFu},              // 2^33 - 1 modulo 2^32
      {"100000000001", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(octal_at(record_with(100, c.field), 100), c.value) << c.field;
}

TEST(ParseOctal, RunsIntoTheNextFieldButNeverPastTheRecord) {
  std::string record = record_with(148, "12345670");
  record[156] = '0';
  EXPECT_EQ(octal_at(record, 148), 0123456700u);

  std::string digits(512, '\0');
  set_field(&digits, 500, "777777777777");
  EXPECT_EQ(octal_at(digits, 500), 0xFFFFFFFFu);
  std::string blanks(512, ' ');
  EXPECT_EQ(octal_at(blanks, 400), 0u);
  EXPECT_EQ(octal_at(record_with(511, "7"), 511), 7u);
}

TEST(Checksum, StoredFormsThatMatch) {
  tar_entry entry;
  entry.name = "file.txt";
  std::string base = tar_header(entry);
  unsigned long sum = header_sum(base);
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
    EXPECT_EQ(result.computed, sum);
    EXPECT_EQ(result.stored, sum);
  }
}

TEST(Checksum, MismatchesAndMask) {
  tar_entry entry;
  entry.name = std::string("caf\xC3\xA9", 5);  // bytes of 0x80 and above
  std::string record = tar_header(entry);
  unsigned long unsigned_sum = header_sum(record);
  // A writer that summed signed bytes stores a smaller value.
  unsigned long signed_sum = unsigned_sum - 2 * 256;
  char field[32];
  snprintf(field, sizeof field, "%06lo", signed_sum);
  set_field(&record, 148, std::string(field) + std::string(1, '\0') + " ");
  checksum_result result = verify_checksum(reinterpret_cast<unsigned char*>(&record[0]));
  EXPECT_FALSE(result.matches);
  EXPECT_EQ(result.computed, unsigned_sum);
  EXPECT_EQ(result.stored, signed_sum);

  // More than seven digits: only the low 21 bits of the stored value count.
  std::string wide = tar_header(entry);
  snprintf(field, sizeof field, "%08lo", unsigned_sum | 0x200000UL);
  set_field(&wide, 148, field);
  wide[156] = ' ';  // ends the digits; the blank was counted before too
  unsigned long sum_with_blank = header_sum(wide);
  snprintf(field, sizeof field, "%08lo", sum_with_blank | 0x200000UL);
  set_field(&wide, 148, field);
  result = verify_checksum(reinterpret_cast<unsigned char*>(&wide[0]));
  EXPECT_TRUE(result.matches);
  EXPECT_EQ(result.stored, sum_with_blank);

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
  for (const auto& c : cases)
    EXPECT_EQ(is_ustar(reinterpret_cast<const unsigned char*>(record_with(257, c.magic).data())),
              c.ustar)
        << c.magic;
}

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

  entry.name = std::string(100, 'n');
  entry.prefix = std::string(155, 'p');
  std::string longest = assembled(tar_header(entry));
  EXPECT_EQ(longest, std::string(155, 'p') + "/" + std::string(100, 'n'));
  EXPECT_EQ(longest.size(), 256u);

  entry.prefix = "";
  EXPECT_EQ(assembled(tar_header(entry)), std::string(100, 'n'));

  // The two-blank magic of older writers: prefix bytes are not used.
  std::string old = tar_header(entry);
  set_field(&old, 0, std::string("name\0", 5));
  set_field(&old, 257, "ustar  ");
  set_field(&old, 345, "junk");
  EXPECT_EQ(assembled(old), "name");

  std::string prefix_starts_nul = tar_header(entry);
  set_field(&prefix_starts_nul, 0, std::string("x\0", 2));
  set_field(&prefix_starts_nul, 346, "junk");
  EXPECT_EQ(assembled(prefix_starts_nul), "x");
}

TEST(EntryPath, DirectoryPartAndTrailingSlash) {
  struct {
    std::string path;
    std::string cut_path;
    int dir_length;
    char typeflag;
  } cases[] = {
      {"file", "file", -1, '0'},
      {"a/b", "a/b", 1, '0'},
      {"d/", "d", 1, '5'},
      {"x/y/", "x/y", 3, '5'},
      {"a//", "a/", 2, '5'},
      {"/x", "/x", 0, '0'},
      {"/", "", 0, '5'},
      {"a//b", "a//b", 2, '0'},
  };
  for (const auto& c : cases) {
    unsigned char type = '0';
    char path[entry_path_size];
    snprintf(path, sizeof path, "%s", c.path.c_str());
    int dir = split_path_and_mark_directory(path, &type);
    EXPECT_EQ(std::string(path), c.cut_path) << c.path;
    EXPECT_EQ(dir, c.dir_length) << c.path;
    EXPECT_EQ(type, c.typeflag) << c.path;
  }
}

}  // namespace
