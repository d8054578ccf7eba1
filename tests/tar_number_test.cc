// The decimal rule that pax values, pax record lengths and sparse maps
// share, and the unsigned reading of a binary numeric field. The octal and
// signed base-256 forms are tried with the header fields in header_test.
#include "format/tar_number.h"

#include <gtest/gtest.h>

#include <string>

namespace {

decimal_reading read_decimal(const std::string& text) {
  decimal_reading reading;
  for (char c : text) add_decimal_char(&reading, c);
  return reading;
}

TEST(DecimalRule, CountsAndTimes) {
  const std::string zeros(60, '0');
  struct {
    std::string text;
    bool count_valid;
    uint64_t count;
    bool time_valid;
    int64_t seconds;
    uint32_t nanoseconds;
  } cases[] = {
      {"0", true, 0, true, 0, 0},
      {"5", true, 5, true, 5, 0},
      {zeros + "5", true, 5, true, 5, 0},
      {zeros, true, 0, true, 0, 0},
      {"9223372036854775807", true, 9223372036854775807u, true, INT64_MAX, 0},
      {zeros + "9223372036854775807", true, 9223372036854775807u, true, INT64_MAX, 0},
      {"9223372036854775808", false, 0, false, 0, 0},  // 2^63
      {"99999999999999999999", false, 0, false, 0, 0},
      {"-5", false, 0, true, -5, 0},
      {"-" + zeros + "1.25", false, 0, true, -2, 750000000},
      {"-9223372036854775807.5", false, 0, true, INT64_MIN, 500000000},
      {"5.", false, 0, true, 5, 0},
      {"0.000000001", false, 0, true, 0, 1},
      {"1." + zeros + "9", false, 0, true, 1, 0},  // beyond nanoseconds: dropped
      {"", false, 0, false, 0, 0},
      {"-", false, 0, false, 0, 0},
      {".5", false, 0, false, 0, 0},
      {"+5", false, 0, false, 0, 0},
      {"5-", false, 0, false, 0, 0},
      {"--5", false, 0, false, 0, 0},
      {"1.2.3", false, 0, false, 0, 0},
      {"1 ", false, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    const decimal_reading reading = read_decimal(c.text);
    uint64_t count = 12345;
    EXPECT_EQ(decimal_count(reading, &count), c.count_valid) << c.text;
    if (c.count_valid) {
      EXPECT_EQ(count, c.count) << c.text;
    }
    int64_t seconds = 12345;
    uint32_t nanoseconds = 12345;
    EXPECT_EQ(decimal_time(reading, &seconds, &nanoseconds), c.time_valid) << c.text;
    if (c.time_valid) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
      EXPECT_EQ(nanoseconds, c.nanoseconds) << c.text;
    }
  }
}

// Owner ids: counts, and digits past 2^63 as a value that fits no id.
TEST(DecimalRule, Ids) {
  struct {
    std::string text;
    bool valid;
    uint64_t value;
  } cases[] = {
      {"0", true, 0},
      {"4294967296", true, 4294967296u},
      {"9223372036854775807", true, uint64_t{INT64_MAX}},
      {"9223372036854775808", true, UINT64_MAX},
      {"18446744073709551615", true, UINT64_MAX},
      {std::string(80, '9'), true, UINT64_MAX},
      {"", false, 0},
      {"-1", false, 0},
      {"5.0", false, 0},
      {"99999999999999999999.5", false, 0},
      {"99999999999999999999x", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t value = 12345;
    EXPECT_EQ(decimal_id(read_decimal(c.text), &value), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// The accumulator alone, as the pax record length and the sparse maps use
// it: the value is left as it was when a digit would reach 2^63.
TEST(DecimalRule, DigitsStopBelowTwoToTheSixtyThird) {
  uint64_t value = 922337203685477580;
  EXPECT_TRUE(add_decimal_digit(&value, 7));
  EXPECT_EQ(value, uint64_t{INT64_MAX});
  value = 922337203685477580;
  EXPECT_FALSE(add_decimal_digit(&value, 8));
  EXPECT_EQ(value, 922337203685477580u);
  value = 0;
  EXPECT_TRUE(add_decimal_digit(&value, 0));
  EXPECT_EQ(value, 0u);
}

// The scan that pax record lengths and the sparse maps share: digits, then
// the terminator after at least one of them.
TEST(DecimalScan, EndsAtItsTerminatorOnly) {
  struct {
    std::string text;
    scan_step last;
    uint64_t value;
  } cases[] = {
      {"12,", scan_step::end, 12},
      {"0009223372036854775807,", scan_step::end, uint64_t{INT64_MAX}},
      {"9223372036854775808", scan_step::bad, 0},
      {",", scan_step::bad, 0},
      {"1 ", scan_step::bad, 0},
      {"1-", scan_step::bad, 0},
  };
  for (const auto& c : cases) {
    decimal_scan scan;
    scan_step step = scan_step::digit;
    for (size_t i = 0; i < c.text.size() && step == scan_step::digit; ++i)
      step = scan_decimal(&scan, static_cast<unsigned char>(c.text[i]), ',', digit_set::native);
    EXPECT_EQ(step, c.last) << c.text;
    if (c.last == scan_step::end) {
      EXPECT_EQ(scan.value, c.value) << c.text;
    }
  }
}

TEST(ParseUnsignedField, NegativeValuesAreRefused) {
  struct {
    std::string field;
    bool valid;
    uint64_t value;
  } cases[] = {
      {"0000644", true, 0644},
      {std::string("\x80\0\0\0\0\0\0\x01", 8), true, 1},
      {std::string("\x80\x7f\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12), false, 0},  // 2^87
      {std::string("\x80\0\0\0\x7f\xff\xff\xff\xff\xff\xff\xff", 12), true, uint64_t{INT64_MAX}},
      {std::string(8, '\xff'), false, 0},  // -1
      {std::string("\xc0\0\0\0\0\0\0\0", 8), false, 0},
  };
  for (const auto& c : cases) {
    uint64_t value = 12345;
    EXPECT_EQ(parse_unsigned_field(reinterpret_cast<const unsigned char*>(c.field.data()),
                                   c.field.size(), header_number, &value),
              c.valid)
        << c.value;
    if (c.valid) {
      EXPECT_EQ(value, c.value);
    }
  }
}

}  // namespace
