/*
 * Decodes numbers from fixed-width header fields and from decimal text. For fields, the high bit
 * of the first byte chooses between base-256 and octal, and the unsigned readers then refuse
 * negative results. Whole decimal numbers grow through add_decimal_digit, which refuses a digit
 * before the value can overflow. add_decimal_char only gathers state in a decimal_reading;
 * decimal_count, decimal_id and decimal_time judge it once the last character is in.
 */
#include "format/tar_number.h"

namespace {

const uint64_t number_limit = uint64_t{1} << 63;

// Two's complement, 0x80 or 0xFF then big-endian: a negative value has ones
// shifted in from the left. False for any other first byte or a value
// beyond 63 bits.
bool read_base256(const unsigned char* field, size_t width, int64_t* value) {
  if (field[0] != 0x80 && field[0] != 0xFF) return false;
  const bool negative = field[0] == 0xFF;
  uint64_t bits = negative ? ~uint64_t{0} : 0;
  const uint64_t sign_bits = negative ? 0x1FF : 0;
  for (size_t i = 1; i < width; ++i) {
    // The top nine bits must all equal the sign: the shift drops eight of them and the ninth
    // becomes the new sign bit. A positive 2^55 with a byte still to come is refused, as it would
    // become 2^63.
    if (bits >> 55 != sign_bits) return false;  // the next shift passes 63 bits
    bits = bits << 8 | field[i];
  }
  *value = static_cast<int64_t>(bits);
  return true;
}

}  // namespace

octal_reading read_octal(const unsigned char* field, size_t width, digit_set set) {
  const unsigned char blank = set == digit_set::native ? ' ' : 0x20;
  const unsigned char zero = set == digit_set::native ? '0' : 0x30;
  const unsigned char seven = set == digit_set::native ? '7' : 0x37;
  size_t i = 0;
  while (i < width && field[i] == blank) ++i;
  octal_reading reading{0, 0, i};
  // Digits 644 give 6, then 52, then 420.
  for (; i < width && field[i] >= zero && field[i] <= seven; ++i, ++reading.digits)
    reading.value = reading.value * 8 + static_cast<uint64_t>(field[i] - zero);
  reading.end = i;
  return reading;
}

uint64_t parse_octal(const unsigned char* record, size_t offset, size_t width) {
  return read_octal(record + offset, width, digit_set::native).value;
}

bool parse_numeric_field(const unsigned char* field, size_t width, field_rule rule,
                         int64_t* value) {
  if (field[0] & 0x80) return read_base256(field, width, value);
  const octal_reading octal = read_octal(field, width, rule.digits);
  if (rule.end == field_end::strict) {
    // A field of blanks or NULs alone is refused here, while the loose rule reads it as 0.
    if (octal.digits == 0) return false;
    const unsigned char blank = rule.digits == digit_set::native ? ' ' : 0x20;
    for (size_t i = octal.end; i < width; ++i)
      if (field[i] != '\0' && field[i] != blank) return false;
  }
  // Twelve digits at most, so below 2^36.
  *value = static_cast<int64_t>(octal.value);
  return true;
}

bool parse_unsigned_field(const unsigned char* field, size_t width, field_rule rule,
                          uint64_t* value) {
  int64_t signed_value = 0;
  if (!parse_numeric_field(field, width, rule, &signed_value) || signed_value < 0) return false;
  *value = static_cast<uint64_t>(signed_value);
  return true;
}

bool parse_size_field(const unsigned char* field, uint64_t* size) {
  return parse_unsigned_field(field, 12, header_number, size);
}

bool add_decimal_digit(uint64_t* value, unsigned digit) {
  // Tests value * 10 + digit <= 2^63 - 1 without computing it. At 922337203685477580 a 7 still
  // fits and an 8 does not; a refused digit leaves the value unchanged.
  if (*value > (number_limit - 1 - digit) / 10) return false;
  *value = *value * 10 + digit;
  return true;
}

scan_step scan_decimal(decimal_scan* scan, unsigned char c, unsigned char terminator,
                       digit_set set) {
  const unsigned char zero = set == digit_set::native ? '0' : 0x30;
  const unsigned char nine = set == digit_set::native ? '9' : 0x39;
  if (c >= zero && c <= nine) {
    if (!add_decimal_digit(&scan->value, static_cast<unsigned>(c - zero))) return scan_step::bad;
    ++scan->digits;
    return scan_step::digit;
  }
  // A terminator with no digit before it is bad, so an empty number between two commas is not read
  // as 0.
  return c == terminator && scan->digits > 0 ? scan_step::end : scan_step::bad;
}

void add_decimal_char(decimal_reading* r, char c) {
  if (r->bad) return;
  if (c >= '0' && c <= '9') {
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (r->in_fraction) {
      // The scale starts at 10^8, so ".25" adds 200000000 and then 50000000. After nine digits it
      // reaches 0, and further digits are accepted but add nothing.
      r->nanoseconds += digit * r->fraction_scale;
      r->fraction_scale /= 10;
    } else {
      // Digits past 2^63 are still digits: decimal_id tells such a count
      // from one that is not a count.
      if (!r->too_large && !add_decimal_digit(&r->whole, digit)) r->too_large = true;
      // Set even for a digit that did not fit, since decimal_id still needs to know that digits
      // were there.
      r->any_digit = true;
    }
  } else if (c == '-' && !r->any_digit && !r->negative && !r->in_fraction) {
    r->negative = true;
  } else if (c == '.' && !r->in_fraction) {
    // A second point falls through to bad. "5." still passes as a time with no fraction, but not
    // as a count.
    r->in_fraction = true;
  } else {
    r->bad = true;
  }
}

bool decimal_count(const decimal_reading& r, uint64_t* value) {
  if (r.bad || r.too_large || !r.any_digit || r.negative || r.in_fraction) return false;
  *value = r.whole;
  return true;
}

bool decimal_id(const decimal_reading& r, uint64_t* value) {
  if (r.bad || !r.any_digit || r.negative || r.in_fraction) return false;
  *value = r.too_large ? UINT64_MAX : r.whole;
  return true;
}

bool decimal_time(const decimal_reading& r, int64_t* seconds, uint32_t* nanoseconds) {
  if (r.bad || r.too_large || !r.any_digit) return false;
  int64_t whole = static_cast<int64_t>(r.whole);
  uint32_t fraction = r.nanoseconds;
  if (r.negative) {
    whole = -whole;
    if (fraction > 0) {
      // The whole part is at most 2^63 - 1, so even after negation this step stays within int64_t.
      // For -0.5 the seconds go from 0 to -1 and the fraction stays 500000000.
      whole -= 1;
      fraction = 1000000000 - fraction;
    }
  }
  *seconds = whole;
  *nanoseconds = fraction;
  return true;
}
