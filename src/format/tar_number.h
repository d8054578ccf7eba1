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
// because they may be binary (uid, gid, size, mtime, device numbers, the
// old GNU sparse map).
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

// Where a field's octal digits may end.
enum class field_end {
  loose,   // at any byte that is not a digit, as every reader takes the header's fields
  strict,  // after at least one digit, with only NULs and blanks to the field's end
};

// How a numeric field is read: its digits' characters and its end rule.
struct field_rule {
  digit_set digits;
  field_end end;
};

// The header's own fields that may be binary, left as stored.
constexpr field_rule header_number{digit_set::ascii, field_end::loose};

// The one reader of numeric fields of `width` bytes that may be binary:
// octal by `rule`, or base-256 with a first byte of 0x80 (positive) or
// 0xFF (negative, two's complement), the rest big-endian. False for any
// other first byte with its high bit set, a value beyond 63 bits, or
// digits that break the rule's end.
bool parse_numeric_field(const unsigned char* field, size_t width, field_rule rule,
                         int64_t* value);

// parse_numeric_field for a field that cannot be negative: false also for
// a negative value.
bool parse_unsigned_field(const unsigned char* field, size_t width, field_rule rule,
                          uint64_t* value);

// The 12-byte size field, which is left untranslated in every build:
// parse_unsigned_field's rules for header_number, so below 2^63.
bool parse_size_field(const unsigned char* field, uint64_t* size);

// The one rule for decimal numbers: any count of digits, leading zeros
// allowed, a value below 2^63. Appends `digit` to *value; false when the
// number would reach 2^63.
bool add_decimal_digit(uint64_t* value, unsigned digit);

// A decimal number that ends at a given character, read a character at a
// time by add_decimal_digit's rule: pax record lengths (ended by a blank),
// the pax 0.1 sparse map (by commas) and the 1.0 map in the data (by
// newlines).
struct decimal_scan {
  uint64_t value = 0;
  unsigned digits = 0;
};

enum class scan_step {
  digit,  // taken
  end,    // the terminator, after at least one digit: the number is whole
  bad,    // any other character, or a number that would reach 2^63
};

// Takes `c`, in the characters of `set` (the terminator given in them
// too). After `end`, scan->value is the number; the next one starts from a
// fresh decimal_scan.
scan_step scan_decimal(decimal_scan* scan, unsigned char c, unsigned char terminator,
                       digit_set set);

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
  bool too_large = false;  // the whole part reached 2^63
  bool bad = false;        // a character out of place
};

// Takes the next character of the value, in native characters.
void add_decimal_char(decimal_reading* reading, char c);

// The value as a count: digits only, at least one. False otherwise.
bool decimal_count(const decimal_reading& reading, uint64_t* value);

// The value as an owner id: a count as decimal_count takes it, or digits
// only that reach 2^63, read as UINT64_MAX so that they fit no id. False
// when it is not a count at all.
bool decimal_id(const decimal_reading& reading, uint64_t* value);

// The value as a time, "[-]SECONDS[.FRACTION]", at least one digit of
// seconds. A negative time with a fraction lies before its whole seconds:
// -1.25 is 2 seconds back and 0.75 forward. False when it is not a time.
bool decimal_time(const decimal_reading& reading, int64_t* seconds, uint32_t* nanoseconds);

#endif  // VEXT_FORMAT_TAR_NUMBER_H_
