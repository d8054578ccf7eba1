// The header record on its own: parse_octal, parse_size_field, verify_checksum,
// assemble_entry_path, mark_slash_directory, dir_part_length and is_non_local, each against a
// plain model of what it must compute. The input, padded with zeros or cut
// to 512 bytes, is the record; two more bytes, when present, give an extra
// offset for parse_octal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disk/paths.h"
#include "format/header.h"
#include "format/tar_number.h"
#include "fuzz_check.h"

namespace {

const size_t record_bytes = 512;

// Leading blanks are skipped and the first byte that is no octal digit ends the number, so "  17 "
// gives 15 and a field without digits gives 0. The widths used here are at most 12, that is 36
// bits, so the value cannot overflow.
uint64_t model_parse_octal(const unsigned char* record, size_t offset, size_t width) {
  size_t i = offset;
  while (i < offset + width && record[i] == ' ') ++i;
  uint64_t value = 0;
  for (; i < offset + width && record[i] >= '0' && record[i] <= '7'; ++i)
    value = value * 8 + (record[i] - '0');
  return value;
}

// GNU base-256 (0x80, then big-endian) or ASCII octal, below 2^63.
bool model_parse_size(const unsigned char* field, uint64_t* size) {
  // Eleven base-256 bytes make 88 bits, which 64 would silently cut; the full value is needed for
  // the test against 2^63.
  unsigned __int128 value = 0;
  if (field[0] & 0x80) {
    if (field[0] != 0x80) return false;
    for (size_t i = 1; i < 12; ++i) value = value << 8 | field[i];
  } else {
    size_t i = 0;
    while (i < 12 && field[i] == 0x20) ++i;
    // A field without digits counts as a valid size of 0.
    for (; i < 12 && field[i] >= 0x30 && field[i] <= 0x37; ++i) value = value * 8 + (field[i] - 0x30);
  }
  if (value >= static_cast<unsigned __int128>(1) << 63) return false;
  *size = static_cast<uint64_t>(value);
  return true;
}

// A field filled to its last byte has no NUL, so the width ends the text as well.
std::string field_text(const unsigned char* record, size_t offset, size_t width) {
  std::string text;
  for (size_t i = offset; i < offset + width && record[i] != 0; ++i)
    text.push_back(static_cast<char>(record[i]));
  return text;
}

std::string model_entry_path(const unsigned char* record) {
  std::string path;
  // Six bytes are compared, the NUL included: a magic of "ustar" followed by a blank does not
  // match, and the prefix field is then ignored.
  bool ustar = memcmp(record + 257, "ustar\0", 6) == 0;
  if (ustar && record[345] != 0) path = field_text(record, 345, 155) + "/";
  return path + field_text(record, 0, 100);
}

bool model_is_non_local(const std::string& path) {
  if (!path.empty() && path[0] == '/') return true;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    // Only a whole component counts: "a/..b" is local, while "a/../b" is not, although it would
    // resolve inside. With no slash left, npos as the length takes the rest of the text.
    std::string component = path.substr(start, slash == std::string::npos ? slash : slash - start);
    if (component == "..") return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

// The text before the last '/' followed by a name; -1 when none.
int model_dir_part_length(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  // "a/b//" is first cut to "a/b" and gives 1, "/a" gives 0, and "//" is cut to nothing and gives
  // -1.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? -1 : static_cast<int>(slash);
}

void check_checksum(const unsigned char* original) {
  unsigned char* record = static_cast<unsigned char*>(malloc(record_bytes));
  memcpy(record, original, record_bytes);
  unsigned long sum = 0;
  long signed_sum = 0;  // as old writers summed, over signed chars
  for (size_t i = 0; i < record_bytes; ++i) {
    // The checksum field counts as eight blanks whatever it holds, so a record of zeros sums to
    // 256.
    sum += (i >= 148 && i < 156) ? 0x20 : original[i];
    signed_sum += (i >= 148 && i < 156) ? 0x20 : static_cast<signed char>(original[i]);
  }
  // Eight octal digits hold 24 bits, of which the low 21 are kept: "10000001" is stored as 1.
  unsigned long stored = model_parse_octal(original, 148, 8) & 0x1FFFFF;

  checksum_result result = verify_checksum(record);
  FUZZ_CHECK(result.computed == (sum & 0x1FFFFF));
  FUZZ_CHECK(result.stored == stored);
  // The two sums differ by 256 for each byte from 0x80 up: 0xFF adds 255 to one and -1 to the
  // other. Either may match, but a negative signed sum never does.
  FUZZ_CHECK(result.matches ==
             (result.computed == result.stored ||
              (signed_sum >= 0 && static_cast<unsigned long>(signed_sum) == result.stored)));
  FUZZ_CHECK(memcmp(record, original, record_bytes) == 0);
  free(record);
}

void check_path(const unsigned char* original) {
  unsigned char* record = static_cast<unsigned char*>(malloc(record_bytes));
  memcpy(record, original, record_bytes);
  // Exactly entry_path_size bytes, so that one byte too many is caught.
  char* path = static_cast<char*>(malloc(entry_path_size));
  assemble_entry_path(record, path);
  const std::string expected = model_entry_path(original);
  // The longest path is 155 + 1 + 100 = 256 characters, so the buffer needs 257 bytes with the
  // NUL.
  FUZZ_CHECK(expected.size() < entry_path_size);
  FUZZ_CHECK(expected == path);

  // A copy, so that a changed type does not reach the record, which must still equal the original
  // at the end.
  unsigned char type = record[156];
  mark_slash_directory(path, &type);
  const size_t last_slash = expected.rfind('/');
  if (last_slash == std::string::npos) {
    FUZZ_CHECK(expected == path);
    FUZZ_CHECK(type == original[156]);
  } else {
    bool trailing = last_slash + 1 == expected.size();
    // "/" alone keeps its '/': it would otherwise be an empty path.
    const bool cut = trailing && expected != "/";
    // One '/' is cut, not all of them: "a/" becomes "a" and "a//" becomes "a/". The type turns to
    // '5' for any trailing '/', the lone "/" included.
    FUZZ_CHECK(std::string(path) == (cut ? expected.substr(0, last_slash) : expected));
    FUZZ_CHECK(type == (trailing ? '5' : original[156]));
  }
  FUZZ_CHECK(dir_part_length(path) == model_dir_part_length(path));
  FUZZ_CHECK(is_non_local(path) == model_is_non_local(path));
  FUZZ_CHECK(memcmp(record, original, record_bytes) == 0);
  free(path);
  free(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char* record = static_cast<unsigned char*>(calloc(1, record_bytes));
  memcpy(record, data, size < record_bytes ? size : record_bytes);

  struct {
    // The fourth field is the default for short inputs and is replaced below when the two extra
    // bytes are there; the last one ends exactly at the record's end.
    size_t offset, width;
  } fields[] = {{100, 8}, {124, 12}, {148, 8}, {0, 12}, {511, 1}};
  if (size >= record_bytes + 2) {
    // Low byte first: 0xFE, 0x01 gives offset 510, and the width then shrinks to 2 to stay inside
    // the record.
    fields[3].offset = (data[record_bytes] | data[record_bytes + 1] << 8) % record_bytes;
    if (fields[3].offset + fields[3].width > record_bytes)
      fields[3].width = record_bytes - fields[3].offset;
  }
  for (const auto& f : fields)
    FUZZ_CHECK(parse_octal(record, f.offset, f.width) ==
               model_parse_octal(record, f.offset, f.width));

  for (size_t offset : {size_t{124}, fields[3].offset}) {
    // A size field is always 12 bytes wide, with no width to shorten, so offsets above 500 are
    // skipped.
    if (offset + 12 > record_bytes) continue;
    // The start values differ so that a parser that reports success without storing a size is
    // noticed.
    uint64_t size = 1, expected = 2;
    const bool valid = model_parse_size(record + offset, &expected);
    FUZZ_CHECK(parse_size_field(record + offset, &size) == valid);
    if (valid) FUZZ_CHECK(size == expected);
  }

  check_checksum(record);
  check_path(record);

  // is_non_local on any NUL-terminated text, not only assembled paths.
  std::string text(reinterpret_cast<const char*>(data), size);
  // Cut at the first NUL, so that the model sees the same text as a reader of c_str(); without a
  // NUL, npos keeps it all.
  text = text.substr(0, text.find('\0'));
  FUZZ_CHECK(is_non_local(text.c_str()) == model_is_non_local(text));
  free(record);
  return 0;
}
