// Crafted archives for what today's writers put around an entry: numeric
// fields read within their widths, base-256 sizes, GNU long names and pax
// extended headers (and which wins), names past the 4095-byte limit,
// malformed pax records, the records that are not entries, and a sparse
// file of 9 GiB that takes a few kilobytes on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "walk/walk.h"
#include "support/cli_runner.h"
#include "support/gzip_builder.h"
#include "support/memory_stream.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/wired_run.h"

namespace {

// "LEN KEY=VALUE\n" with LEN counting itself.
std::string pax_record(const std::string& keyword, const std::string& value) {
  const std::string body = " " + keyword + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

tar_entry pax_header(const std::string& records, char type = 'x') {
  return tar_file("PaxHeaders/x", records, type);
}

// A GNU long name ('L') or long link name ('K'), with its NUL.
tar_entry long_name(const std::string& name, char type = 'L') {
  return tar_file("././@LongLink", name + std::string(1, '\0'), type);
}

std::string header_with_field(const tar_entry& e, size_t offset, const std::string& bytes) {
  std::string header = tar_header(e);
  set_field(&header, offset, bytes);
  set_checksum(&header);
  return header;
}

// A path of `length` bytes in directories of 100.
std::string path_of(size_t length) {
  std::string path;
  while (path.size() + 101 < length) path += std::string(100, 'd') + "/";
  return path + std::string(length - path.size(), 'f');
}

class LongFieldsTest : public ::testing::Test {
 protected:
  cli_result run(const std::vector<std::string>& args, const std::string& input) {
    return run_vext_in(dir.path(), args, input);
  }
  temp_dir dir;
};

// A field whose digits fill it ends at its last byte: the digits of the
// next field are not read on, so the data is what GNU tar takes as data.
TEST_F(LongFieldsTest, DigitsFillingAFieldEndThere) {
  tar_entry cover = tar_file("cover.txt", tar_header(tar_file("smuggled.sh", "")));
  cover.mode = 0;
  std::string header = tar_header(cover);
  set_field(&header, 100, "00000755");      // mode, no terminator
  set_field(&header, 108, "0001750 ");      // uid digits right after
  set_field(&header, 124, "000000001000");  // size 512, no terminator
  set_field(&header, 136, "14000000000 ");  // mtime digits right after
  set_checksum(&header);
  const std::string archive =
      header + data_records(cover.data) + tar_archive({tar_file("after", "a")});

  cli_result listed = run({"-tv"}, archive);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "-rwxr-xr-x        512 cover.txt\n-rw-r--r--          1 after\n");

  cli_result r = run({}, archive);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_tree(dir.path()), "after\ncover.txt\n");
  EXPECT_EQ(file_mode(dir / "cover.txt"), 0755);
  EXPECT_EQ(read_file(dir / "cover.txt"), cover.data);
}

TEST_F(LongFieldsTest, SizesInBase256AndPaxRecords) {
  const std::string data(1000, 'b');
  struct {
    const char* label;
    std::string archive;
  } cases[] = {
      {"base-256 size field",
       header_with_field(tar_file("f", data), 124,
                         std::string("\x80\0\0\0\0\0\0\0\0\0\x03\xe8", 12)) +
           data_records(data)},
      // The pax size replaces a size field that says something else.
      {"pax size record",
       tar_archive({pax_header(pax_record("size", "1000"))}, 0) +
           header_with_field(tar_file("f"), 124, "00000000000 ") + data_records(data)},
      // Leading zeros count for nothing, however many, as with GNU tar,
      // bsdtar and Python.
      {"pax size record of many leading zeros",
       tar_archive({pax_header(pax_record("size", std::string(40, '0') + "1000"))}, 0) +
           header_with_field(tar_file("f"), 124, "00000000000 ") + data_records(data)},
  };
  for (const auto& c : cases) {
    temp_dir here;
    cli_result r =
        run_vext_in(here.path(), {"-v"}, c.archive + tar_archive({tar_file("after", "a")}));
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.out, "f\nafter\n") << c.label;
    EXPECT_EQ(read_file(here / "f"), data) << c.label;
    EXPECT_EQ(read_file(here / "after"), "a") << c.label;
  }
}

TEST_F(LongFieldsTest, ImpossibleSizesAreCorruptHeaders) {
  struct {
    const char* label;
    std::string field;
  } cases[] = {
      {"negative", std::string(12, '\xff')},
      {"2^63", std::string("\x80\0\0\0\x80\0\0\0\0\0\0\0", 12)},
      {"no base-256 form", std::string("\xc0\0\0\0\0\0\0\0\0\0\0\x01", 12)},
  };
  for (const auto& c : cases) {
    temp_dir here;
    for (char type : {'0', 'x', 'L'}) {
      tar_entry e = tar_file("bad", "", type);
      cli_result r = run_vext_in(here.path(), {},
                                 header_with_field(e, 124, c.field) +
                                     tar_archive({tar_file("after", "a")}));
      EXPECT_EQ(r.status, 1) << c.label << " " << type;
      EXPECT_EQ(r.err, "vext: bad: corrupt header: size out of range\n") << c.label << type;
      EXPECT_EQ(list_tree(here.path()), "") << c.label << " " << type;
    }
  }
}

// The name from a long-name or pax record is the entry's path everywhere:
// parent directories, the trailing-slash rule, -l, the listing, -v.
TEST_F(LongFieldsTest, LongNamesFromEitherRecord) {
  const std::string p150 = path_of(150), p300 = path_of(300), p4095 = path_of(4095);
  const std::string shared(100, 's');
  struct {
    const char* label;
    std::vector<tar_entry> entries;
    std::string tree;
  } cases[] = {
      {"GNU long names", {long_name(p150), tar_file(p150.substr(0, 100), "150"),
                          long_name(p4095), tar_file("cut", "4095")},
       ""},
      {"pax paths", {pax_header(pax_record("path", p150)), tar_file("cut", "150"),
                     pax_header(pax_record("mtime", "1.5") + pax_record("path", p4095)),
                     tar_file("cut", "4095")},
       ""},
      // Alike in their first 100 bytes, each keeps its own content.
      {"names alike in their first 100 bytes",
       {long_name(shared + "1"), tar_file(shared, "one"), long_name(shared + "2"),
        tar_file(shared, "two")},
       shared + "1\n" + shared + "2\n"},
      {"directory by its trailing slash",
       {long_name(p300 + "/"), tar_file(p300.substr(0, 100), "", '5'),
        long_name(p300 + "/in"), tar_file("in", "in")},
       ""},
  };
  for (const auto& c : cases) {
    temp_dir here;
    const std::string archive = tar_archive(c.entries);
    cli_result r = run_vext_in(here.path(), {"-lv"}, archive);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.err, "2 files, " + std::to_string(archive.size() / 512 - 1) + " blocks\n")
        << c.label;
    cli_result listed = run_vext_in(here.path(), {"-t"}, archive);
    EXPECT_EQ(listed.out, r.out) << c.label;
    if (!c.tree.empty()) {
      EXPECT_EQ(list_tree(here.path()), c.tree) << c.label;
    }
  }
  // The contents, under the whole names.
  temp_dir here;
  cli_result r = run_vext_in(here.path(), {},
                             tar_archive({long_name(p150), tar_file("cut", "150"),
                                          pax_header(pax_record("path", p4095)),
                                          tar_file("cut", "4095"), long_name(p300 + "/"),
                                          tar_file("cut", "", '5')}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(here / p150), "150");
  // Relative: with the temporary directory in front it passes PATH_MAX.
  EXPECT_EQ(shell("cd '" + here.path() + "' && test \"$(cat " + p4095 + ")\" = 4095"), 0);
  EXPECT_TRUE(is_directory(here / p300));
}

// A pax path wins over a GNU long name whatever their order, and either
// over the header's own name.
TEST_F(LongFieldsTest, PaxPathWinsOverLongName) {
  const tar_entry pax = pax_header(pax_record("path", "from-pax"));
  const tar_entry gnu = long_name("from-long-name");
  for (const auto& records : std::vector<std::vector<tar_entry>>{{pax, gnu}, {gnu, pax}}) {
    std::vector<tar_entry> entries = records;
    entries.push_back(tar_file("from-header", "x"));
    entries.push_back(tar_file("next", "n"));
    cli_result r = run({"-t"}, tar_archive(entries));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "from-pax\nnext\n");
  }
}

// A name too long that loses precedence changes nothing: the entry takes
// the winner's name or link.
TEST_F(LongFieldsTest, TooLongNamesThatLoseChangeNothing) {
  const std::string p4096 = path_of(4096);
  tar_entry link = tar_file("link", "", '2');
  link.linkname = "from-header";
  struct {
    const char* label;
    std::vector<tar_entry> records;
    tar_entry header;
    std::string out;
  } cases[] = {
      {"long name too long, then a pax path",
       {long_name(p4096), pax_header(pax_record("path", "from-pax"))}, tar_file("cut"),
       "from-pax\n"},
      {"pax path, then a long name too long",
       {pax_header(pax_record("path", "from-pax")), long_name(p4096)}, tar_file("cut"),
       "from-pax\n"},
      {"pax path too long, then a sparse name",
       {pax_header(pax_record("path", p4096)), pax_header(pax_record("GNU.sparse.name", "real"))},
       tar_file("cut"), "real\n"},
      {"pax linkpath, then a long link name too long",
       {pax_header(pax_record("linkpath", "from-pax")), long_name(p4096, 'K')}, link,
       "link => from-pax\n"},
      {"long link name too long, then a pax linkpath",
       {long_name(p4096, 'K'), pax_header(pax_record("linkpath", "from-pax"))}, link,
       "link => from-pax\n"},
  };
  for (const auto& c : cases) {
    std::vector<tar_entry> entries = c.records;
    entries.push_back(c.header);
    cli_result r = run({"-t"}, tar_archive(entries));
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
  }
  // Extracted under the winner's name.
  cli_result r = run({}, tar_archive({long_name(p4096), pax_header(pax_record("path", "from-pax")),
                                      tar_file("cut", "data")}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_tree(dir.path()), "from-pax\n");
  EXPECT_EQ(read_file(dir / "from-pax"), "data");
}

TEST_F(LongFieldsTest, LongLinkTargets) {
  const std::string target = path_of(700);
  tar_entry link = tar_file("link", "", '2');
  link.linkname = target.substr(0, 100);
  cli_result gnu = run({"-t"}, tar_archive({long_name(target, 'K'), link}));
  EXPECT_EQ(gnu.out, "link => " + target + "\n");
  cli_result pax =
      run({"-t"}, tar_archive({pax_header(pax_record("linkpath", target)), link}));
  EXPECT_EQ(pax.out, "link => " + target + "\n");
  // As for paths, the pax record wins whatever the order.
  cli_result both = run({"-t"}, tar_archive({pax_header(pax_record("linkpath", target)),
                                             long_name("from-long-link", 'K'), link}));
  EXPECT_EQ(both.out, "link => " + target + "\n");
}

// Past 4095 bytes: one warning, the data skipped, nothing created, the
// run goes on.
TEST_F(LongFieldsTest, NamesPastTheLimitAreSkipped) {
  const std::string p4096 = path_of(4096);
  const std::string data(700, 'x');
  struct {
    const char* label;
    std::vector<tar_entry> records;
  } cases[] = {
      {"GNU long name", {long_name(p4096)}},
      {"pax path", {pax_header(pax_record("path", p4096))}},
      {"pax path after a fitting long name", {long_name("fits"), pax_header(pax_record("path", p4096))}},
      {"GNU long link name", {long_name(p4096, 'K')}},
      // The path and the link are judged apart, each by its own winner.
      {"long link name, then a fitting long name", {long_name(p4096, 'K'), long_name("fits")}},
      {"fitting long name, then a long link name", {long_name("fits"), long_name(p4096, 'K')}},
      {"pax path, then a fitting long name", {pax_header(pax_record("path", p4096)), long_name("fits")}},
      {"pax linkpath, then a fitting long link name",
       {pax_header(pax_record("linkpath", p4096)), long_name("fits", 'K')}},
      {"sparse name, then a fitting pax path",
       {pax_header(pax_record("GNU.sparse.name", p4096)), pax_header(pax_record("path", "fits"))}},
  };
  for (const auto& c : cases) {
    temp_dir here;
    std::vector<tar_entry> entries = c.records;
    entries.push_back(tar_file("cut/name", data));
    entries.push_back(tar_file("after", "a"));
    cli_result r = run_vext_in(here.path(), {"-v"}, tar_archive(entries));
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.out, "after\n") << c.label;
    const std::string blocks = std::to_string(tar_archive(entries).size() / 512 - 1);
    EXPECT_EQ(r.err,
              "vext: warning: cut/name: name longer than 4095 bytes, entry skipped\n"
              "2 files, " + blocks + " blocks\n")
        << c.label;
    EXPECT_EQ(list_tree(here.path()), "after\n") << c.label;
  }
}

// One warning naming the problem; the next entry keeps its own header
// fields, and the run goes on.
TEST_F(LongFieldsTest, MalformedPaxHeadersAreWarnedAboutAndNotUsed) {
  struct {
    const char* label;
    std::string records;
    const char* problem;
  } cases[] = {
      {"bad length", "x path=a\n", "bad record length"},
      {"no '='", "11 path abc\n", "record without '='"},
      {"value cut short", pax_record("uid", "0") + "30 path=abc\n", "record cut short"},
      {"bad size", pax_record("path", "renamed") + pax_record("size", "1k"), "bad number"},
  };
  for (const auto& c : cases) {
    temp_dir here;
    cli_result r = run_vext_in(
        here.path(), {"-v"},
        tar_archive({long_name("long/lost"), pax_header(c.records), tar_file("own", "data"),
                     tar_file("after", "a")}));
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.out, "own\nafter\n") << c.label;
    EXPECT_EQ(r.err, std::string("vext: warning: PaxHeaders/x: malformed extended header (") +
                         c.problem + "), not used\n2 files, 9 blocks\n")
        << c.label;
    EXPECT_EQ(read_file(here / "own"), "data") << c.label;
  }
}

// Records that describe an entry are not entries: no line of any kind, no
// directory for an ACL named "d/", not counted as files; their records are
// counted as blocks.
TEST_F(LongFieldsTest, RecordsThatAreNotEntries) {
  tar_entry acl = tar_file("d/", "user::rwx\n", 'A');
  const std::string archive = tar_archive(
      {pax_header(pax_record("comment", "global"), 'g'), long_name("long-name-file"),
       tar_file("x", "1"), pax_header(pax_record("path", "pax-file")), tar_file("y", "2"),
       acl, tar_file("z/", "", '5')});
  cli_result v = run({"-v"}, archive);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "long-name-file\npax-file\nz\n");
  EXPECT_EQ(v.err, "3 files, 14 blocks\n");
  EXPECT_EQ(list_tree(dir.path()), "long-name-file\npax-file\nz/\n");

  cli_result tv = run({"-tv"}, archive);
  EXPECT_EQ(tv.out,
            "-rw-r--r--          1 long-name-file\n-rw-r--r--          1 pax-file\n"
            "drw-r--r--          0 z\n");

  // Nor does the meter: a line for each of the three entries, then the
  // blanking of the last.
  cli_result meter = run({"-tm"}, gzip_member(archive));
  EXPECT_EQ(meter.status, 0);
  EXPECT_EQ(std::count(meter.err.begin(), meter.err.end(), '\r'), 4) << meter.err;
  EXPECT_NE(meter.err.find("| long-name-file"), std::string::npos);
  EXPECT_EQ(meter.err.find("PaxHeaders"), std::string::npos);
  EXPECT_EQ(meter.err.find("LongLink"), std::string::npos);

  // A checksum failure after one of them: the archive is corrupted, not
  // something other than tar.
  std::string spoiled = tar_header(tar_file("bad"));
  spoiled[0] = 'B';
  cli_result r = run({}, tar_archive({long_name("n")}, 0) + spoiled);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, 24), "vext: archive corrupted\n");
}

// Dumpdirs are directories with a list of names as data; contiguous files
// are regular files; a '0' made a directory by its trailing '/' carries no
// data, as a '5' carries none: the record after it is the next header.
TEST_F(LongFieldsTest, OtherTypesOfTodaysWriters) {
  cli_result r = run({}, tar_archive({tar_file("dump", std::string("Nname\0\0", 7), 'D'),
                                      tar_file("cont", "contiguous", '7'),
                                      tar_file("slash/", tar_header(tar_file("next"))),
                                      tar_file("after", "a")}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_tree(dir.path()), "after\ncont\ndump/\nnext\nslash/\n");
  EXPECT_EQ(read_file(dir / "cont"), "contiguous");
}

// A pax sparse file (format 1.0) of 9 GiB whose three segments sit at the
// start, just past 2^32 and at the end: its size and bytes where they
// belong, holes elsewhere, and -tv shows the real size.
TEST_F(LongFieldsTest, NineGibibyteSparseFile) {
  const unsigned long long size = 9ULL << 30;
  const unsigned long long offsets[] = {0, (1ULL << 32) + 5, size - 5};
  std::string map = "3\n";
  for (unsigned long long offset : offsets) map += std::to_string(offset) + "\n5\n";
  const std::string stored = data_records(map) + "start" + "past4" + "tail!";
  const std::string archive = tar_archive(
      {pax_header(pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                  pax_record("GNU.sparse.name", "big") +
                  pax_record("GNU.sparse.realsize", std::to_string(size))),
       tar_file("GNUSparseFile.0/big", stored), tar_file("after", "a")});

  cli_result listed = run({"-tv"}, archive);
  EXPECT_EQ(listed.out, "-rw-r--r-- 9663676416 big\n-rw-r--r--          1 after\n");

  cli_result r = run({}, archive);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_tree(dir.path()), "after\nbig\n");
  struct stat st;
  ASSERT_EQ(stat((dir / "big").c_str(), &st), 0);
  EXPECT_EQ(static_cast<unsigned long long>(st.st_size), size);
  FILE* big = fopen((dir / "big").c_str(), "rb");
  ASSERT_NE(big, nullptr);
  const char* const expected[] = {"start", "past4", "tail!"};
  for (int i = 0; i < 3; ++i) {
    char bytes[5];
    ASSERT_EQ(fseeko(big, static_cast<off_t>(offsets[i]), SEEK_SET), 0);
    ASSERT_EQ(fread(bytes, 1, 5, big), 5u);
    EXPECT_EQ(std::string(bytes, 5), expected[i]) << i;
    if (i == 0) continue;
    ASSERT_EQ(fseeko(big, static_cast<off_t>(offsets[i]) - 1, SEEK_SET), 0);
    EXPECT_EQ(fgetc(big), 0) << "the hole before segment " << i;
  }
  fclose(big);
}

// A translating build reads the names in these records as it reads a
// header's: here a table that swaps the case of ASCII letters stands for
// the native character set.
TEST(LongFieldsTranslation, NamesFromRecordsAreTranslated) {
  unsigned char swap_case[256];
  for (int c = 0; c < 256; ++c)
    swap_case[c] = static_cast<unsigned char>(
        c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
  // The type flags too are stored as the table's inverse of 'L' and 'x'.
  tar_entry sized = tar_file("y", "abc");
  sized.declared_size = 0;  // the pax size says 3
  input_stream in(tar_archive({long_name("Long/Name", 'l'), tar_file("x", "1"),
                               pax_header(pax_record("PATH", "Pax/Path") + pax_record("SIZE", "3"),
                                          'X'),
                               sized, tar_file("HEADER", "3")}));
  output_stream out, err;
  wired_run run(in.get(), out.get(), err.get());
  run.options.list_only = true;
  run.options.translation_table = swap_case;
  EXPECT_TRUE(walk_archive(run.options, &run.input, &run.output));
  EXPECT_EQ(out.contents(), "lONG/nAME\npAX/pATH\nheader\n");
  EXPECT_EQ(err.contents(), "");
}

}  // namespace
