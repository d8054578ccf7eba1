// The numbers of a tar archive, read by one set of rules wherever they
// stand: octal within a header field's width, GNU's base-256 in the
// fields that may be binary, and decimal in pax values, pax record
// lengths and sparse maps. Bounds that guard resources rather than
// numbers (how long a pax record may be, how many segments a map holds)
// are the callers' own checks.
#ifndef VEXT_FORMAT_TAR_NUMBER_H_
#define VEXT_FORMAT_TAR_NUMBER_H_

#include <cstddef>
#include <cstdint>

// The characters a field's digits and blanks are written in: native for
// the fields the walk translates, ASCII for those it leaves as stored
// because they may be binary (uid, gid, size, mtime, device numbers).
enum class digit_set { native, ascii };

struct octal_reading {
  uint64_t value;  // modulo 2^64, so exact for the 12 digits of any field
  size_t digits;   // how many were read
  size_t end;      // where the first byte after them stands
};

// Reads the octal number at the start of the `width` bytes at `field`:
// leading blanks skipped, digits '0'-'7' taken until any other byte or the
// field's end.
octal_reading read_octal(const unsigned char* field, size_t width, digit_set set);

// read_octal's value, in native characters, for the `width` bytes at
// `offset` in `record`.
uint64_t parse_octal(const unsigned char* record, size_t offset, size_t width);

// Reads any numeric field of `width` bytes that may be binary, left
// untranslated: ASCII octal, or base-256 with a first byte of 0x80
// (positive) or 0xFF (negative, two's complement), the rest big-endian.
// False for any other first byte with its high bit set, or a value beyond
// 63 bits.
bool parse_numeric_field(const unsigned char* field, size_t width, int64_t* value);

// parse_numeric_field for a field that cannot be negative: false also for
// a negative value.
bool parse_unsigned_field(const unsigned char* field, size_t width, uint64_t* value);

// The 12-byte size field, which is left untranslated in every build:
// parse_unsigned_field's rules, so below 2^63.
bool parse_size_field(const unsigned char* field, uint64_t* size);

// The one rule for decimal numbers: any count of digits, leading zeros
// allowed, a value below 2^63. Appends `digit` to *value; false when the
// number would reach 2^63.
bool add_decimal_digit(uint64_t* value, unsigned digit);

// A decimal value read as its characters arrive, so that it is never held
// whole: digits by add_decimal_digit's rule after an optional '-', and a
// fraction after one '.', kept to the nanosecond. Whether a sign or a
// fraction is allowed is for the reader of the result to say.
struct decimal_reading {
  uint64_t whole = 0;
  uint32_t nanoseconds = 0;
  uint32_t fraction_scale = 100000000;  // of the next fraction digit
  bool any_digit = false;  // in the whole part
  bool negative = false;
  bool in_fraction = false;
  bool bad = false;  // a character out of place, or 2^63 reached
};

// Takes the next character of the value, in native characters.
void add_decimal_char(decimal_reading* reading, char c);

// The value as a count: digits only, at least one. False otherwise.
bool decimal_count(const decimal_reading& reading, uint64_t* value);

// The value as a time, "[-]SECONDS[.FRACTION]", at least one digit of
// seconds. A negative time with a fraction lies before its whole seconds:
// -1.25 is 2 seconds back and 0.75 forward. False when it is not a time.
bool decimal_time(const decimal_reading& reading, int64_t* seconds, uint32_t* nanoseconds);

#endif  // VEXT_FORMAT_TAR_NUMBER_H_
