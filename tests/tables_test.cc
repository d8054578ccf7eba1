// The translation tables against the tools that define them (dd and iconv),
// their documented differences, the text-character flags and the table each
// build starts with.
#include "charset/tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Byte b stands at index b, so a tool that converts this string byte for byte returns its whole
// table, indexed the same way.
std::string every_byte() {
  std::string bytes(256, '\0');
  for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
  return bytes;
}

// Runs `command` with the 256 byte values on standard input; `ok` is false
// when the tool failed or gave other than 256 bytes back.
std::string convert_with(const std::string& command, bool* ok) {
  // The directory goes when the function returns, so the output is read into memory first.
  temp_dir dir;
  write_file(dir / "in", every_byte());
  *ok = shell(command + " < '" + (dir / "in") + "' > '" + (dir / "out") +
              "' 2>/dev/null") == 0;
  std::string out = read_file(dir / "out");
  *ok = *ok && out.size() == 256;
  return out;
}

// `expected` must hold 256 bytes. The cast matters where char is signed: 0xAD would otherwise
// compare as -83. EXPECT keeps going, so one run reports every differing byte.
void expect_table_equals(const unsigned char* table, const std::string& expected) {
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(table[b], static_cast<unsigned char>(expected[b]))
        << "byte 0x" << std::hex << b;
}

TEST(TablesAgainstTools, DdConvEbcdicAndConvIbm) {
  if (!have_tool("dd")) GTEST_SKIP() << "dd not installed";
  struct {
    const char* conv;
    const unsigned char* table;
  } cases[] = {{"ebcdic", ascii_to_ebcdic}, {"ibm", ascii_to_ibm}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conv);
    bool ok = false;
    std::string expected = convert_with(std::string("dd conv=") + c.conv, &ok);
    // Stops here on failure, because the comparison would index past the end of a short output.
    ASSERT_TRUE(ok) << "dd conv=" << c.conv << " failed";
    expect_table_equals(c.table, expected);
  }
}

TEST(TablesAgainstTools, IconvLatin1ToIbm1047WithNewlinesSwapped) {
  if (!have_tool("iconv")) GTEST_SKIP() << "iconv not installed";
  bool ok = false;
  std::string expected = convert_with("iconv -f ISO-8859-1 -t IBM1047", &ok);
  // Whether iconv knows this charset depends on the machine, so its absence skips the test and
  // does not fail it.
  if (!ok) GTEST_SKIP() << "iconv cannot convert ISO-8859-1 to IBM1047 here";
  // The tool gives the usual mapping; the table makes line feed the host's
  // newline 0x15 instead.
  ASSERT_EQ(expected[0x0A], '\x25');
  // Both values are checked before the swap; otherwise a tool that already mapped them the other
  // way would be turned into a wrong expectation.
  ASSERT_EQ(expected[0x85], '\x15');
  // Exchanging the two keeps the mapping one-to-one, where changing line feed alone would give
  // 0x15 twice and 0x25 never.
  expected[0x0A] = '\x15';
  expected[0x85] = '\x25';
  expect_table_equals(latin1_to_ibm1047, expected);
}

// Pins both values at the five listed bytes, then requires the tables to agree at the other 251.
// Byte 0x5E, for example, must give 0x9A in one and 0x5F in the other.
TEST(Tables, PosixTablesDifferOnlyAtFivePlaces) {
  struct {
    int byte;
    unsigned char ebcdic, ibm;
  } differences[] = {
      {0x5E, 0x9A, 0x5F}, {0x7E, 0x5F, 0xA1}, {0xCB, 0x6A, 0x9A},
      {0xD5, 0x4A, 0xAD}, {0xE5, 0xA1, 0xBD},
  };
  std::vector<bool> differs(256, false);
  for (const auto& d : differences) {
    differs[d.byte] = true;
    EXPECT_EQ(ascii_to_ebcdic[d.byte], d.ebcdic) << std::hex << d.byte;
    EXPECT_EQ(ascii_to_ibm[d.byte], d.ibm) << std::hex << d.byte;
  }
  for (int b = 0; b < 256; ++b) {
    if (differs[b]) continue;
    EXPECT_EQ(ascii_to_ebcdic[b], ascii_to_ibm[b]) << std::hex << b;
  }
}

TEST(Tables, WhichAreOneToOne) {
  // Counts how many input bytes land on each output value. With 256 inputs and 256 values, a count
  // of 1 everywhere means the table can be reversed.
  auto images = [](const unsigned char* table) {
    std::vector<int> count(256, 0);
    for (int b = 0; b < 256; ++b) ++count[table[b]];
    return count;
  };
  for (const unsigned char* table : {ascii_to_ebcdic, latin1_to_ibm1047}) {
    std::vector<int> count = images(table);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(count[v], 1) << std::hex << v;
  }

  // This table is not reversible: two values are never produced and two are produced twice. The
  // totals still balance, as 252 values once and 2 values twice make 256.
  std::vector<int> ibm = images(ascii_to_ibm);
  EXPECT_EQ(ibm[0x4A], 0);
  EXPECT_EQ(ibm[0x6A], 0);
  EXPECT_EQ(ascii_to_ibm[0x5B], 0xAD);
  EXPECT_EQ(ascii_to_ibm[0xD5], 0xAD);
  EXPECT_EQ(ascii_to_ibm[0x5D], 0xBD);
  EXPECT_EQ(ascii_to_ibm[0xE5], 0xBD);
  for (int v = 0; v < 256; ++v) {
    if (v == 0x4A || v == 0x6A) continue;
    EXPECT_EQ(ibm[v], v == 0xAD || v == 0xBD ? 2 : 1) << std::hex << v;
  }
}

TEST(Tables, BlankAndLineEnds) {
  for (const unsigned char* table : {ascii_to_ebcdic, ascii_to_ibm, latin1_to_ibm1047})
    EXPECT_EQ(table[0x20], 0x40);
  // Line feed and 0x85 take opposite values here and in the Latin-1 table below, so text converted
  // with one kind of table has different line ends from the other.
  for (const unsigned char* table : {ascii_to_ebcdic, ascii_to_ibm}) {
    EXPECT_EQ(table[0x0A], 0x25);
    EXPECT_EQ(table[0x85], 0x15);
  }
  EXPECT_EQ(latin1_to_ibm1047[0x0A], 0x15);
  EXPECT_EQ(latin1_to_ibm1047[0x85], 0x25);
}

TEST(Tables, TextCharacters) {
  for (int b = 0; b < 256; ++b) {
    // Flags 101 bytes: 9 to 13, 27, and 32 to 126. Byte 127 and everything from 128 up must be 0.
    bool text = (b >= 9 && b <= 13) || b == 27 || (b >= 32 && b <= 126);
    EXPECT_EQ(text_char_table[b], text ? 1 : 0) << "byte " << b;
  }
}

TEST(Tables, NativeTableOfThisBuild) {
  const std::string charset = VEXT_NATIVE_CHARSET_NAME;
  // Stays null for "ascii", where no table is expected; any name not listed here fails the
  // assertion below.
  const unsigned char* expected = nullptr;
  if (charset == "ebcdic") {
    expected = ascii_to_ebcdic;
  } else if (charset == "ibm") {
    expected = ascii_to_ibm;
  } else if (charset == "ibm1047") {
    expected = latin1_to_ibm1047;
  } else {
    ASSERT_EQ(charset, "ascii");
  }
  // Compares addresses, not contents: the function must return the very table, and a copy with
  // equal bytes would fail.
  EXPECT_EQ(native_translation_table(), expected) << charset;
}

}  // namespace
