// Crafted archives in the forms old writers left behind and every other
// reader reads: directories stored as regular files named with a trailing
// '/' and a size, Solaris's 'X' extended headers, and checksums summed
// over signed bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_test.h"
#include "support/tar_builder.h"

namespace {

using OldArchivesTest = cli_test;

// "LEN KEY=VALUE\n" with LEN counting itself.
std::string pax_record(const std::string& keyword, const std::string& value) {
  const std::string body = " " + keyword + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// A directory as V7 writers stored it: a regular file whose name ends in
// '/', with a size in its header but no data after it.
tar_entry sized_directory(const std::string& name, char type, bool ustar) {
  tar_entry e = tar_file(name, "", type);
  e.ustar = ustar;
  e.mode = 0755;
  e.declared_size = 1024;
  return e;
}

// The next header comes right after such a directory, under -t as in
// extraction, for type '0' and NUL, old and ustar headers alike.
TEST_F(OldArchivesTest, DirectoriesByTrailingSlashCarryNoData) {
  for (char type : {'0', '\0'}) {
    for (bool ustar : {false, true}) {
      const std::string label = std::string(type == '0' ? "'0'" : "NUL") +
                                (ustar ? " ustar" : " old");
      const std::string archive = tar_archive(
          {sized_directory("directory1/", type, ustar), tar_file("directory1/file1", "one"),
           sized_directory("directory2/", type, ustar), tar_file("directory2/file2", "two")});
      temp_dir here;
      cli_result listed = run_vext_in(here.path(), {"-tv"}, archive);
      EXPECT_EQ(listed.status, 0) << label;
      EXPECT_EQ(listed.out,
                "drwxr-xr-x       1024 directory1\n-rw-r--r--          3 directory1/file1\n"
                "drwxr-xr-x       1024 directory2\n-rw-r--r--          3 directory2/file2\n")
          << label;
      cli_result r = run_vext_in(here.path(), {"-v"}, archive);
      EXPECT_EQ(r.status, 0) << label;
      EXPECT_EQ(r.out, "directory1\ndirectory1/file1\ndirectory2\ndirectory2/file2\n") << label;
      EXPECT_EQ(r.err, "4 files, 7 blocks\n") << label;
      EXPECT_EQ(list_tree(here.path()),
                "directory1/\ndirectory1/file1\ndirectory2/\ndirectory2/file2\n")
          << label;
      EXPECT_EQ(read_file(here / "directory2/file2"), "two") << label;
      EXPECT_EQ(file_mode(here / "directory2"), 0755) << label;
    }
  }
}

// Solaris's 'X' holds pax records: its path names the entry, and the
// header's own name (absolute, as Solaris writes it: here in the test's
// directory, outside the runs' own) makes nothing.
TEST_F(OldArchivesTest, SolarisExtendedHeadersAreReadAsPax) {
  const std::string archive = tar_archive(
      {tar_file(dir / "PaxHeaders.378/misc/regtype-suntar",
                pax_record("path", "misc/regtype-suntar") + pax_record("mtime", "1041808783"),
                'X'),
       tar_file("misc/regtype-suntar", "regular"), tar_file("after", "a")});
  cli_result listed = run({"-t"}, archive);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "misc/regtype-suntar\nafter\n");
  EXPECT_EQ(listed.err, "");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-v"},
                                               std::vector<std::string>{"-lv"}}) {
    temp_dir here;
    cli_result r = run_vext_in(here.path(), args, archive);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "misc/regtype-suntar\nafter\n");
    EXPECT_EQ(r.err, "2 files, 7 blocks\n");
    EXPECT_EQ(list_tree(here.path()), "after\nmisc/\nmisc/regtype-suntar\n");
    EXPECT_EQ(read_file(here / "misc/regtype-suntar"), "regular");
  }
  EXPECT_EQ(list_tree(dir.path()), "");
}

// The header with its checksum field holding the sum of its bytes taken
// as signed chars, as old HP-UX, SunOS and BSD writers stored it.
std::string signed_sum_header(const tar_entry& e) {
  std::string header = tar_header(e);
  long sum = 8 * ' ';
  for (size_t i = 0; i < 512; ++i)
    if (i < 148 || i >= 156) sum += static_cast<signed char>(header[i]);
  char field[16];
  snprintf(field, sizeof field, "%06lo", static_cast<unsigned long>(sum));
  set_field(&header, 148, std::string(field) + std::string(1, '\0') + " ");
  return header;
}

TEST_F(OldArchivesTest, SignedChecksumsAreAccepted) {
  const std::string name = "caf\xc3\xa9-\xc3\xbcn\xc3\xaf";
  const tar_entry first = tar_file(name, "first");
  const tar_entry second = tar_file("\xe9t\xe9", "second");
  const std::string archive = signed_sum_header(first) + data_records(first.data) +
                              signed_sum_header(second) + data_records(second.data) +
                              tar_archive({tar_file("after", "a")});
  ASSERT_NE(tar_header(first), signed_sum_header(first));
  cli_result listed = run({"-t"}, archive);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, name + "\n\xe9t\xe9\nafter\n");
  cli_result r = run({}, archive);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / name), "first");
  EXPECT_EQ(read_file(dir / "\xe9t\xe9"), "second");
  EXPECT_EQ(read_file(dir / "after"), "a");

  // A sum that is neither is still corruption, shown with the unsigned sum.
  std::string spoiled = signed_sum_header(second);
  const unsigned long unsigned_sum = header_sum(spoiled);
  set_field(&spoiled, 148, "0000001" + std::string(1, '\0'));
  cli_result bad = run({"-t"}, tar_archive({first}, 0) + spoiled);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "vext: archive corrupted\ncheck sum " +
                         std::to_string(unsigned_sum) + " != 1\n");
}

}  // namespace
