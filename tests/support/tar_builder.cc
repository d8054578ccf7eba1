/*
 * Assembles tar headers in memory as 512-byte strings and joins them with padded data into
 * archives. `tar_header` starts from zero bytes, writes each field at its fixed offset through
 * `set_field`, and computes the checksum last, over the finished fields. A test that alters a
 * header afterwards calls `set_checksum` again if the sum should still match.
 */
#include "support/tar_builder.h"

#include <cstdio>

namespace {

// Pads with zeros on the left: 0644 with 7 digits gives "0000644". The width is a minimum, so a
// larger value comes out longer.
std::string octal(unsigned long long value, int digits) {
  char text[32];
  snprintf(text, sizeof text, "%0*llo", digits, value);
  return text;
}

}  // namespace

tar_entry tar_file(const std::string& name, const std::string& data,
                   char typeflag) {
  tar_entry entry;
  entry.name = name;
  entry.data = data;
  entry.typeflag = typeflag;
  return entry;
}

tar_entry make_entry(char typeflag, const std::string& name, const std::string& data,
                     unsigned mode, const std::string& linkname) {
  tar_entry entry = tar_file(name, data, typeflag);
  entry.mode = mode;
  entry.linkname = linkname;
  return entry;
}

// Replaces as many bytes as it writes, so the record keeps its length while the field fits inside
// it.
void set_field(std::string* record, size_t offset, const std::string& bytes) {
  record->replace(offset, bytes.size(), bytes);
}

unsigned long header_sum(const std::string& record) {
  unsigned long sum = 0;
  for (size_t i = 0; i < 512 && i < record.size(); ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(record[i]);
  return sum;
}

// The sum ignores what the checksum field holds now, so this can be repeated.
void set_checksum(std::string* record) {
  set_field(record, 148, octal(header_sum(*record), 6) + std::string(1, '\0') + " ");
}

std::string tar_header(const tar_entry& entry) {
  std::string record(512, '\0');
  set_field(&record, 0, entry.name.substr(0, 100));
  set_field(&record, 100, octal(entry.mode, 7));
  set_field(&record, 108, octal(0, 7));
  set_field(&record, 116, octal(0, 7));
  unsigned long long size =
      entry.declared_size >= 0 ? static_cast<unsigned long long>(entry.declared_size)
                               : entry.data.size();
  set_field(&record, 124, octal(size, 11));
  set_field(&record, 136, octal(0, 11));
  record[156] = entry.typeflag;
  set_field(&record, 157, entry.linkname.substr(0, 100));
  if (entry.ustar) {
    // The literal is split because "\000" would be read as one octal escape; the explicit length 8
    // carries the NUL inside.
    set_field(&record, 257, std::string("ustar\0" "00", 8));
    set_field(&record, 345, entry.prefix.substr(0, 155));
  }
  set_checksum(&record);
  return record;
}

std::string data_records(const std::string& data) {
  std::string padded = data;
  // Rounds up to whole records: 513 bytes become 1024, 512 stay 512, and empty data add none.
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return padded;
}

std::string zero_record() { return std::string(512, '\0'); }

std::string tar_archive(const std::vector<tar_entry>& entries, int end_records) {
  std::string archive;
  for (const tar_entry& entry : entries)
    archive += tar_header(entry) + data_records(entry.data);
  for (int i = 0; i < end_records; ++i) archive += zero_record();
  return archive;
}
