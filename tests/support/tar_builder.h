// Builds tar records and archives field by field for tests. Every field can
// be written raw; the checksum is correct unless a test spoils it.
#ifndef VEXT_TESTS_SUPPORT_TAR_BUILDER_H_
#define VEXT_TESTS_SUPPORT_TAR_BUILDER_H_

#include <cstddef>
#include <string>
#include <vector>

struct tar_entry {
  std::string name;
  std::string data;             // the entry's bytes, padded to records
  char typeflag = '0';
  unsigned mode = 0644;
  std::string linkname;
  std::string prefix;
  bool ustar = true;            // "ustar\0" magic, else all zero
  long long declared_size = -1; // size field value; -1: data.size()
};

// An entry named `name` holding `data`: a regular file unless `typeflag`
// says otherwise.
tar_entry tar_file(const std::string& name, const std::string& data = "",
                   char typeflag = '0');

// An entry of any type, with the fields most tests set in one call.
tar_entry make_entry(char typeflag, const std::string& name, const std::string& data = "",
                     unsigned mode = 0644, const std::string& linkname = "");

// One 512-byte header record with a correct checksum.
std::string tar_header(const tar_entry& entry);

// Overwrites record[offset..] with `bytes`.
void set_field(std::string* record, size_t offset, const std::string& bytes);

// The sum of a header record's 512 bytes, unsigned, with the checksum
// field counted as eight blanks: the value its checksum field should hold.
unsigned long header_sum(const std::string& record);

// Recomputes the checksum the usual way: six octal digits, NUL, blank.
void set_checksum(std::string* record);

// `data` padded with zeros to a whole number of records.
std::string data_records(const std::string& data);

// Headers and data of `entries`, then `end_records` zero records.
std::string tar_archive(const std::vector<tar_entry>& entries,
                        int end_records = 2);

// A record of 512 zero bytes.
std::string zero_record();

#endif  // VEXT_TESTS_SUPPORT_TAR_BUILDER_H_
