// Archives made to do harm, extracted under -l as a process: paths that try
// to leave the directory, sizes that lie, fields that are not what they
// seem, and a gzip member that expands a thousandfold. Every case runs in a
// directory nested inside another, and nothing may appear in the outer one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

tar_entry directory(const std::string& name) {
  tar_entry e = tar_file(name, "", '5');
  e.mode = 0755;
  return e;
}

tar_entry with_size(tar_entry e, long long declared) {
  e.declared_size = declared;
  return e;
}

tar_entry with_prefix(tar_entry e, const std::string& prefix) {
  e.prefix = prefix;
  return e;
}

// A header whose size field holds `field` exactly (12 bytes, any bytes).
std::string header_with_size_field(const tar_entry& e, const std::string& field) {
  std::string header = tar_header(e);
  set_field(&header, 124, field);
  set_checksum(&header);
  return header;
}

// A header whose checksum field holds `field` exactly, as it stands.
std::string header_with_checksum_field(const tar_entry& e, const std::string& field) {
  std::string header = tar_header(e);
  set_field(&header, 148, field);
  return header;
}

std::string octal(unsigned long long value) {
  char text[32];
  snprintf(text, sizeof text, "%llo", value);
  return text;
}

std::string rejected(const std::string& path) {
  return "vext: " + path + ": non-local path rejected\n";
}

class HostileArchiveTest : public ::testing::Test {
 protected:
  HostileArchiveTest() : inner(outer / "inner") { shell("mkdir '" + inner + "'"); }

  struct outcome {
    cli_result result;
    std::string tree;  // of the inner directory
  };

  // Runs vext in the inner directory, empties it afterwards, and fails the
  // test if anything but the inner directory stands in the outer one.
  outcome extract(const std::string& input, const std::vector<std::string>& args = {"-l"}) {
    outcome o;
    o.result = run_vext_in(inner, args, input);
    o.tree = list_tree(inner);
    EXPECT_EQ(shell("test -z \"$(find '" + inner + "' -type l)\""), 0) << "no link is ever made";
    shell("chmod -R u+rwx '" + inner + "' && rm -rf '" + inner + "' && mkdir '" + inner + "'");
    EXPECT_EQ(list_tree(outer.path()), "inner/\n") << "written outside the directory";
    return o;
  }

  // An input, and what extracting it under -l must give.
  struct extraction_case {
    const char* label;
    std::string input;
    int status;
    std::string err;
    std::string tree;
  };

  void expect_extractions(const std::vector<extraction_case>& cases) {
    for (const auto& c : cases) {
      outcome o = extract(c.input);
      EXPECT_EQ(o.result.status, c.status) << c.label;
      EXPECT_EQ(o.result.err, c.err) << c.label;
      EXPECT_EQ(o.tree, c.tree) << c.label;
    }
  }

  temp_dir outer;
  const std::string inner;
};

TEST_F(HostileArchiveTest, PathsThatLeaveTheDirectoryAreRejected) {
  // Each escape, if it were followed, would land in the outer directory.
  const std::string absolute = outer / "escaped";
  tar_entry symlink_up = tar_file("up", "", '2');
  symlink_up.linkname = "..";
  tar_entry hard_link_out = tar_file("hard", "", '1');
  hard_link_out.linkname = absolute;
  struct {
    const char* label;
    std::vector<tar_entry> entries;
    std::string err;
  } cases[] = {
      {"absolute file", {tar_file(absolute, "x")}, rejected(absolute)},
      {"absolute directory", {directory(absolute + "/")}, rejected(absolute)},
      {"absolute through repeated slashes", {tar_file("/" + absolute, "x")}, rejected("/" + absolute)},
      {"absolute in the prefix", {with_prefix(tar_file("escaped", "x"), outer.path())},
       rejected(absolute)},
      {"dot-dot alone", {directory("../")}, rejected("..")},
      {"dot-dot first", {tar_file("../escaped", "x")}, rejected("../escaped")},
      {"dot-dot in the middle", {tar_file("a/../../escaped", "x")}, rejected("a/../../escaped")},
      {"dot-dot after a dot", {tar_file("./../escaped", "x")}, rejected("./../escaped")},
      {"dot-dot among repeated slashes", {tar_file(".//..//escaped", "x")},
       rejected(".//..//escaped")},
      {"dot-dot last, as a directory", {directory("a/b/../../..")}, rejected("a/b/../../..")},
      {"dot-dot in the prefix", {with_prefix(tar_file("escaped", "x"), "a/../..")},
       rejected("a/../../escaped")},
      {"link entries are never made, whatever they point at", {symlink_up, hard_link_out},
       "vext: up: file type 2 ignored\nvext: hard: file type 1 ignored\n"},
  };
  for (const auto& c : cases) {
    std::vector<tar_entry> entries = c.entries;
    entries.push_back(tar_file("after", "still read"));
    outcome o = extract(tar_archive(entries));
    EXPECT_EQ(o.result.status, 0) << c.label;
    EXPECT_EQ(o.result.err, c.err) << c.label;
    EXPECT_EQ(o.tree, "after\n") << c.label << ": the data of the rejected entry is skipped";
  }
}

TEST_F(HostileArchiveTest, StrangeButLocalPathsStayInside) {
  const std::string prefix = std::string(77, 'p') + "/" + std::string(77, 'q');
  const std::string name100(100, 'n');
  // 128 components of one letter: 78 in the prefix, 50 in the name.
  std::string deep_prefix = "d", deep_name = "d", deep_tree;
  for (int i = 1; i < 78; ++i) deep_prefix += "/d";
  for (int i = 1; i < 50; ++i) deep_name += "/d";
  for (std::string dir = "d"; dir.size() < 256; dir += "/d") deep_tree += dir + "/\n";
  deep_tree.erase(deep_tree.size() - 2, 1);  // the last one is the file
  struct {
    const char* label;
    tar_entry e;
    std::string tree;
  } cases[] = {
      {"repeated slashes", tar_file("a//b///c", "x"), "a/\na/b/\na/b/c\n"},
      {"dots that are not dot-dot", tar_file("..a/...", "x"), "..a/\n..a/...\n"},
      {"path of 256 bytes", with_prefix(tar_file(name100, "x"), prefix),
       std::string(77, 'p') + "/\n" + prefix + "/\n" + prefix + "/" + name100 + "\n"},
      {"128 nested directories", with_prefix(tar_file(deep_name, "x"), deep_prefix), deep_tree},
      {"control bytes", tar_file("ctl\x01\x1b[2J\r\t\n", "x"), "ctl\x01\x1b[2J\r\t\n\n"},
      {"bytes of 0x80 and above", tar_file("caf\xc3\xa9\x80\xff", "x"), "caf\xc3\xa9\x80\xff\n"},
  };
  for (const auto& c : cases) {
    outcome o = extract(tar_archive({c.e}));
    EXPECT_EQ(o.result.status, 0) << c.label;
    EXPECT_EQ(o.result.err, "") << c.label;
    EXPECT_EQ(o.tree, c.tree) << c.label;
  }
}

TEST_F(HostileArchiveTest, DeclaredSizesThatLie) {
  const std::string little(1000, 'd');  // one whole record and part of a second
  const std::string eof = "vext: unexpected EOF\n";
  const std::vector<extraction_case> cases = {
      {"largest size, little data", tar_header(with_size(tar_file("big"), 0xFFFFFFFFLL)) + little, 1,
       eof, "big\n"},
      {"largest size on a rejected entry",
       tar_header(with_size(tar_file("../big"), 0xFFFFFFFFLL)) + little, 1,
       rejected("../big") + eof, ""},
      {"largest size on an ignored entry",
       tar_header(with_size(tar_file("volume", "", 'V'), 0xFFFFFFFFLL)) + little, 1,
       "vext: volume: file type V ignored\n" + eof, ""},
      // A FIFO carries no data whatever its size field says.
      {"largest size on a FIFO",
       tar_header(with_size(tar_file("fifo", "", '6'), 0xFFFFFFFFLL)) +
           tar_archive({tar_file("after", "x")}),
       0, "vext: fifo: file type 6 ignored\n", "after\n"},
      {"a directory's size is not data",
       tar_archive({with_size(directory("d"), 0xFFFFFFFFLL), tar_file("after", "x")}), 0, "",
       "after\nd/\n"},
      // Sizes are 64-bit: what follows 2^32 + 1 bytes' first record is still
      // data, never a header, however much it looks like one.
      {"size beyond 2^32 is not wrapped",
       header_with_size_field(tar_file("wrapped"), octal((1ULL << 32) + 1) + " ") +
           data_records("w") + tar_archive({tar_file("../smuggled", "s"), tar_file("next", "n")}),
       1, eof, "wrapped\n"},
      {"size of exactly 2^32 is 4 GiB",
       header_with_size_field(tar_file("big"), octal(1ULL << 32) + " ") +
           tar_archive({tar_file("next", "n")}),
       1, eof, "big\n"},
      {"base-256 size",
       header_with_size_field(tar_file("b256"), std::string("\x80\0\0\0\0\0\0\0\0\0\x10\0", 12)) +
           tar_archive({tar_file("next", "n")}),
       1, eof, "b256\n"},
      {"negative base-256 size is a corrupt header",
       header_with_size_field(tar_file("neg"), std::string(12, '\xff')) +
           tar_archive({tar_file("next", "n")}),
       1, "vext: neg: corrupt header: size out of range\n", ""},
  };
  expect_extractions(cases);
  // The file of the first case keeps its one whole data record.
  EXPECT_EQ(run_vext_in(inner, {"-l"}, cases[0].input).status, 1);
  EXPECT_EQ(read_file(inner + "/big"), little.substr(0, 512));
}

TEST_F(HostileArchiveTest, ChecksumFieldsThatAreNotWhatTheySeem) {
  const tar_entry file = tar_file("f", "x");
  const std::string header = tar_header(file);
  const unsigned sum = header_sum(header);
  std::string blank_directory = tar_header(directory("d"));
  set_field(&blank_directory, 148, std::string(8, ' '));
  // Eight digits and a NUL type flag: compared on their low 21 bits only.
  tar_entry nul_type = tar_file("nul", "x", '\0');
  const unsigned nul_sum = header_sum(tar_header(nul_type));
  const std::string eight_digits = octal((1u << 21) + nul_sum);
  ASSERT_EQ(eight_digits.size(), 8u);
  struct {
    const char* label;
    std::string first_header;
    int status;
    std::string err;
    std::string tree;
  } cases[] = {
      // Eight blanks are skipped and nothing is read: the type flag after
      // them is no digit of the field.
      {"all blanks", header_with_checksum_field(file, std::string(8, ' ')), 1,
       "vext: not a tar archive\ncheck sum " + std::to_string(sum) + " != 0\n", ""},
      {"all blanks, type flag 5", blank_directory, 1,
       "vext: not a tar archive\ncheck sum " + std::to_string(header_sum(blank_directory)) +
           " != 0\n",
       ""},
      // Eight sevens end at the field's end: 77777777 octal, masked.
      {"all digits", header_with_checksum_field(file, "77777777"), 1,
       "vext: not a tar archive\ncheck sum " + std::to_string(sum) + " != " +
           std::to_string(077777777 & 0x1FFFFF) + "\n",
       ""},
      {"eight digits equal to the sum on 21 bits",
       header_with_checksum_field(nul_type, eight_digits), 0, "", "next\nnul\n"},
  };
  for (const auto& c : cases) {
    std::string input = c.first_header + data_records("x") + tar_archive({tar_file("next", "n")});
    outcome o = extract(input);
    EXPECT_EQ(o.result.status, c.status) << c.label;
    EXPECT_EQ(o.result.err, c.err) << c.label;
    EXPECT_EQ(o.tree, c.tree) << c.label;
  }
}

TEST_F(HostileArchiveTest, GzipMemberExpandingAThousandfold) {
  const size_t size = 10 << 20;
  gzip_member_options best;
  best.level = 9;
  const std::string bomb =
      gzip_member(tar_archive({tar_file("zeros", std::string(size, '\0')), tar_file("after", "a")}), best);
  ASSERT_GT(size / bomb.size(), 1000u);

  outcome o = extract(bomb, {"-tv"});
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "-rw-r--r--   " + std::to_string(size) +
                              " zeros\n-rw-r--r--          1 after\n");
  EXPECT_EQ(o.tree, "");

  cli_result r = run_vext_in(inner, {"-l"}, bomb);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(inner + "/zeros"), std::string(size, '\0'));
  EXPECT_EQ(read_file(inner + "/after"), "a");
}

TEST_F(HostileArchiveTest, GzipHeadersThatLie) {
  const std::string archive = tar_archive({tar_file("f", "x")});
  gzip_member_options long_extra;
  long_extra.flags = 0x04;  // an extra field declared 65535 bytes long, cut short
  std::string lying_extra = gzip_header(long_extra);
  lying_extra[10] = '\xff';
  lying_extra[11] = '\xff';
  std::string endless_name = gzip_header() + std::string(100, '\x01');
  endless_name[3] = 0x08;  // a name field that runs to the end of the input
  std::string many_members;
  for (int i = 0; i < 2000; ++i) many_members += gzip_member("");
  // A header that swallows the input leaves no record: the input is cut.
  const std::vector<extraction_case> cases = {
      {"extra field longer than the input", lying_extra + raw_deflate(archive), 1,
       "vext: unexpected EOF\n", ""},
      {"name field without its end", endless_name, 1, "vext: unexpected EOF\n", ""},
      {"two thousand empty members, then the archive", many_members + gzip_member(archive), 0,
       "", "f\n"},
  };
  expect_extractions(cases);
}

}  // namespace
