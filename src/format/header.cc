/*
 * Turns one raw header record, plus the overrides gathered before it, into an entry. decode_entry
 * settles the names first, since the trailing slash of the path decides the type, and the type
 * decides whether data follows. Text fields are read with a width limit because a full field has
 * no NUL. A bad size field stops the decoding, while a bad time or id only falls back to zero or
 * no_id.
 */
#include "format/header.h"

#include <cstring>

#include "format/tar_number.h"
#include "record.h"

namespace {

// The largest id kept is 4294967294. Anything above, such as the UINT64_MAX that pax gives for an
// oversized id, becomes no_id.
uint32_t id_or_none(uint64_t value) {
  return value < no_id ? static_cast<uint32_t>(value) : no_id;
}

uint32_t numeric_id(const unsigned char* record, size_t offset, size_t width) {
  uint64_t value = 0;
  if (!parse_unsigned_field(record + offset, width, &value)) return no_id;
  return id_or_none(value);
}

// The user and group names are in ustar headers and GNU's alike, both of
// whose magic begins with "ustar".
void take_owner_name(const unsigned char* record, size_t offset, size_t width, bool given,
                     const char* given_name, char* name) {
  // The whole array is copied, so the terminator comes along. A given name that is empty still
  // hides the header's.
  if (given) {
    memcpy(name, given_name, owner_name_size);
    return;
  }
  name[0] = '\0';
  if (memcmp(record + header_field::magic, "ustar", 5) != 0) return;
  const char* field = reinterpret_cast<const char*>(record + offset);
  // At most 32 bytes are taken, which leaves room for the NUL in a 64-byte name.
  const size_t length = strnlen(field, width);
  memcpy(name, field, length);
  name[length] = '\0';
}

}  // namespace

bool name_record_wins(const name_origin& current, name_source source) {
  // Relies on the order in which name_source is declared: a GNU long name that arrives after a pax
  // path compares lower and loses.
  return source >= current.source;
}

bool decode_entry(const unsigned char* record, const entry_overrides& given,
                  char* path, char* link_target, entry* e) {
  // One name that is too long sends both back to the header, because its buffer holds an
  // unterminated piece.
  const bool too_long = given.path.too_long || given.link_target.too_long;
  if (given.path.source == name_source::header || too_long) assemble_entry_path(record, path);
  if (given.link_target.source == name_source::header || too_long) {
    const char* linkname = reinterpret_cast<const char*>(record + header_field::linkname);
    const size_t link_length = strnlen(linkname, header_field::linkname_width);
    memcpy(link_target, linkname, link_length);
    link_target[link_length] = '\0';
  }

  e->path = path;
  e->link_target = link_target;
  e->stored_type = record[header_field::typeflag];
  e->type = e->stored_type;
  // Applies to the path from whichever source it came. stored_type is set before this, as
  // type_carries_data needs the type from both sides of the rule.
  mark_slash_directory(path, &e->type);
  e->mode = static_cast<uint32_t>(
      parse_octal(record, header_field::mode, header_field::mode_width));
  uint64_t size = given.size_value;
  // A given size means the field is not parsed at all, so a bad value there cannot reject the
  // entry.
  if (!given.size && !parse_size_field(record + header_field::size, &size)) return false;
  // The two sizes differ for a sparse file: 1024 bytes stored for a real size of 1048576 give
  // data_size 1024 and size 1048576.
  e->data_size = type_carries_data(e->stored_type, e->type) ? size : 0;
  e->size = given.sparse ? given.sparse_real_size : size;
  e->name_too_long = too_long;
  e->sparse = nullptr;
  e->sparse_map_in_data = given.sparse_map_in_data;
  e->sparse_refused = given.sparse_refused;
  e->sparse_refused_in = sparse_map_source::pax_header;

  int64_t seconds = 0;
  if (given.mtime)
    e->mtime = given.mtime_value;
  else if (parse_numeric_field(record + header_field::mtime, header_field::mtime_width, &seconds))
    e->mtime = entry_time{seconds, 0};
  else
    e->mtime = entry_time{};
  e->uid = given.uid ? id_or_none(given.uid_value)
                     : numeric_id(record, header_field::uid, header_field::uid_width);
  e->gid = given.gid ? id_or_none(given.gid_value)
                     : numeric_id(record, header_field::gid, header_field::gid_width);
  take_owner_name(record, header_field::uname, header_field::uname_width, given.user_name,
                  given.user_name_value, e->user_name);
  take_owner_name(record, header_field::gname, header_field::gname_width, given.group_name,
                  given.group_name_value, e->group_name);
  e->device_major = numeric_id(record, header_field::devmajor, header_field::devmajor_width);
  e->device_minor = numeric_id(record, header_field::devminor, header_field::devminor_width);
  return true;
}

bool type_carries_data(unsigned char stored_type, unsigned char type) {
  if (stored_type >= '1' && stored_type <= '6') return false;
  // "dir/" stored as '0' becomes '5' and has no data even if its size field says 512. A stored '7'
  // with the same path still carries its data.
  return !(type == '5' && (stored_type == '0' || stored_type == '\0'));
}

checksum_result verify_checksum(const unsigned char* record) {
  const unsigned long mask = 0x1FFFFF;
  checksum_result result;
  result.stored =
      parse_octal(record, header_field::chksum, header_field::chksum_width) & mask;
  // The field counts as eight ASCII blanks whatever the native character set.
  uint32_t sum = 0x20 * header_field::chksum_width;
  // Two sums run side by side: a byte 0xE9 adds 233 to the unsigned one and takes 23 from the
  // signed one.
  int32_t signed_sum = 0x20 * header_field::chksum_width;
  for (size_t i = 0; i < record_size; ++i)
    if (i < header_field::chksum || i >= header_field::chksum + header_field::chksum_width) {
      sum += record[i];
      signed_sum += static_cast<signed char>(record[i]);
    }
  result.computed = sum & mask;
  result.matches = result.computed == result.stored ||
                   (signed_sum >= 0 && static_cast<unsigned long>(signed_sum) == result.stored);
  return result;
}

bool is_ustar(const unsigned char* record) {
  // The sixth byte compared is the literal's NUL. GNU's magic has a blank there and fails, so
  // assemble_entry_path does not read a prefix from such a header.
  return memcmp(record + header_field::magic, "ustar", 6) == 0;
}

void assemble_entry_path(const unsigned char* record, char* path) {
  char* end = path;
  const char* prefix = reinterpret_cast<const char*>(record + header_field::prefix);
  if (is_ustar(record) && prefix[0] != '\0') {
    // At the longest, 155 bytes of prefix, a '/', 100 of name and the NUL make 257, well within
    // entry_path_size.
    size_t length = strnlen(prefix, header_field::prefix_width);
    memcpy(end, prefix, length);
    end += length;
    *end++ = '/';
  }
  const char* name = reinterpret_cast<const char*>(record + header_field::name);
  size_t length = strnlen(name, header_field::name_width);
  memcpy(end, name, length);
  end[length] = '\0';
}

void mark_slash_directory(char* path, unsigned char* type) {
  const size_t length = strlen(path);
  // The empty path is turned away before path[length - 1] is read. Only one slash goes: "a//"
  // becomes "a/".
  if (length == 0 || path[length - 1] != '/') return;
  if (length > 1) path[length - 1] = '\0';  // "/" stays "/", not an empty path
  *type = '5';
}
