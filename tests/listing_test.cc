// What the user sees: listing lines in both forms (in-process, byte for
// byte), the choice between listing, names and nothing, the summary line,
// and that a listing creates nothing.
#include "walk/listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/cli_test.h"
#include "support/memory_stream.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/wired_run.h"

namespace {

// The listing line of one header; the path is the header's name, as the
// walk would have built it.
std::string listed(const tar_entry& te, bool long_form) {
  // Decoding and printing are called directly on a header built in memory, so the ListEntry tests
  // need neither an archive file nor a run of the program.
  std::string record = tar_header(te);
  unsigned char header[512];
  // Copies one full record whatever the string's length, so tar_header must return at least 512
  // bytes.
  memcpy(header, record.data(), sizeof header);
  char path[entry_path_size];
  char link_target[link_target_size];
  output_stream out, err;
  // The input stream is null because the header is already at hand: only the output side of the
  // run is used here.
  wired_run run(nullptr, out.get(), err.get());
  entry e;
  EXPECT_TRUE(decode_entry(header, entry_overrides{}, path, link_target, &e));
  list_entry(&run.output, e, long_form);
  // A listing line belongs on the output stream alone; any text on the error stream fails
  // whichever test called this helper.
  EXPECT_EQ(err.contents(), "");
  return out.contents();
}

// Each entry goes through both forms, so the name part is checked alone and again behind letters
// and size. Types without a letter of their own show '?' but keep their permissions. The '\xff'
// row covers a type byte above 127, which is negative where char is signed.
TEST(ListEntry, TypeLetterAndNamePart) {
  struct {
    tar_entry entry;
    std::string short_form, long_form;
  } cases[] = {
      {make_entry('0', "a/b"), "a/b\n", "-rw-r--r--          0 a/b\n"},
      {make_entry('\0', "old"), "old\n", "-rw-r--r--          0 old\n"},
      {make_entry('1', "h", "", 0644, "a/b"), "h == a/b\n", "hrw-r--r--          0 h == a/b\n"},
      {make_entry('2', "l", "", 0777, "../t"), "l => ../t\n", "lrwxrwxrwx          0 l => ../t\n"},
      {make_entry('5', "d", "", 0755), "d\n", "drwxr-xr-x          0 d\n"},
      // The link name belongs to '1' and '2' only.
      {make_entry('3', "chr", "", 0600, "ignored"), "chr\n", "?rw-------          0 chr\n"},
      {make_entry('4', "blk", "", 0600), "blk\n", "?rw-------          0 blk\n"},
      {make_entry('6', "fifo", "", 0600), "fifo\n", "?rw-------          0 fifo\n"},
      {make_entry('7', "cont"), "cont\n", "?rw-r--r--          0 cont\n"},
      {make_entry('L', "long"), "long\n", "?rw-r--r--          0 long\n"},
      {make_entry('\xff', "high"), "high\n", "?rw-r--r--          0 high\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed(c.entry, false), c.short_form) << c.entry.name;
    EXPECT_EQ(listed(c.entry, true), c.long_form) << c.entry.name;
  }
}

// Each of the nine bits is set alone first, so a swapped pair of letters cannot hide behind a
// symmetric mode such as 0777. 0640 is 110 100 000 in binary and gives "rw-r-----". The last row
// of modes holds bits above the nine: 04755 prints as 0755 would, with no 's', and 07000 prints
// nine dashes.
TEST(ListEntry, PermissionLettersFollowTheNineLowBits) {
  struct {
    unsigned mode;
    const char* letters;
  } cases[] = {
      {0400, "r--------"}, {0200, "-w-------"}, {0100, "--x------"},
      {0040, "---r-----"}, {0020, "----w----"}, {0010, "-----x---"},
      {0004, "------r--"}, {0002, "-------w-"}, {0001, "--------x"},
      {0000, "---------"}, {0777, "rwxrwxrwx"}, {0640, "rw-r-----"},
      {04755, "rwxr-xr-x"}, {07000, "---------"}, {0177777, "rwxrwxrwx"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(listed(make_entry('0', "f", "", c.mode), true), std::string("-") + c.letters + "          0 f\n")
        << std::oct << c.mode;
}

// The width is a minimum and not a limit: 999999999 gets one leading space, 1234567890 fills the
// column, and 68719476735, with eleven digits, pushes the name one place to the right instead of
// losing a digit.
TEST(ListEntry, SizeIsRightAlignedInTenColumns) {
  struct {
    long long size;
    const char* column;
  } cases[] = {
      {0, "         0"},
      {1234, "      1234"},
      {999999999, " 999999999"},
      {1234567890, "1234567890"},
      {4294967295LL, "4294967295"},
      {1LL << 32, "4294967296"},         // 64-bit: no wrap at 2^32
      {077777777777LL, "8589934591"},
      {0777777777777LL, "68719476735"},  // twelve digits: the column widens
  };
  for (const auto& c : cases) {
    tar_entry entry = make_entry('0', "a/b");
    // Sets the size field without supplying any data. That is enough because only the header is
    // decoded, and it lets the test use sizes of many gigabytes.
    entry.declared_size = c.size;
    EXPECT_EQ(listed(entry, true), std::string("-rw-r--r-- ") + c.column + " a/b\n") << c.size;
  }
}

// The full target has 100 bytes and no terminator, so a reader that looked only for a NUL would
// run on into the next header field.
TEST(ListEntry, LinkNameStopsAtItsFirstNulOrAtOneHundredBytes) {
  const std::string full(100, 'T');  // no NUL: "ustar" follows in the record
  for (char type : {'1', '2'}) {
    const std::string arrow = type == '1' ? " == " : " => ";
    EXPECT_EQ(listed(make_entry(type, "n", "", 0644, full), false), "n" + arrow + full + "\n");
    // The explicit length 5 keeps the bytes after the NUL in the string; without it the
    // constructor would stop at "ab" and the case would test nothing.
    EXPECT_EQ(listed(make_entry(type, "n", "", 0644, std::string("ab\0cd", 5)), false), "n" + arrow + "ab\n");
    // An empty link name still prints its arrow, so the line ends in a space.
    EXPECT_EQ(listed(make_entry(type, "n"), false), "n" + arrow + "\n");
  }
}

// Zero takes the plural, and each count chooses its own form. The large rows guard the width of
// the numbers: 2^32 would wrap to 0 in 32 bits, and 2^54 + 1 would lose its last digit if it
// passed through a double.
TEST(PrintSummary, PluralUnlessExactlyOne) {
  struct {
    uint64_t entries, records;
    const char* line;
  } cases[] = {
      {1, 1, "1 file, 1 block\n"},
      {1, 3, "1 file, 3 blocks\n"},
      {2, 1, "2 files, 1 block\n"},
      {0, 0, "0 files, 0 blocks\n"},
      {4294967295u, 4294967295u, "4294967295 files, 4294967295 blocks\n"},
      {uint64_t{1} << 32, (uint64_t{1} << 54) + 1, "4294967296 files, 18014398509481985 blocks\n"},
  };
  for (const auto& c : cases) {
    output_stream err;
    wired_run run(nullptr, nullptr, err.get());
    // The counters are set by hand, since reading an archive with 2^32 entries is out of the
    // question.
    run.input.counters.entries_seen = c.entries;
    run.input.counters.records_read = c.records;
    print_summary(run.output, run.input.counters);
    EXPECT_EQ(err.contents(), c.line);
  }
}

// The whole program: which line each entry gets, and the summary.
using ShowEntryTest = cli_test;

// A directory stored with a trailing '/' (as a regular file), a file, both
// link types and a FIFO.
std::string mixed_archive() {
  tar_entry dir_entry = tar_file("d/");
  dir_entry.mode = 0755;
  tar_entry data = tar_file("d/f", std::string(100, 'x'));
  tar_entry fifo = make_entry('6', "d/p", "", 0600);
  return tar_archive({dir_entry, data, make_entry('2', "d/l", "", 0777, "f"),
                      make_entry('1', "d/h", "", 0644, "d/f"), fifo});
}

// In archive order, and expected with or without -v when extracting. Under -t the same entries are
// listed and draw no warning.
const char* const ignored_lines =
    "vext: d/l: file type 2 ignored\n"
    "vext: d/h: file type 1 ignored\n"
    "vext: d/p: file type 6 ignored\n";

// Names and listing lines go to standard output, warnings and the summary to standard error. The 7
// blocks are five headers, one data record for the 100 bytes of d/f, and one end record.
TEST_F(ShowEntryTest, ListingNamesOrNothing) {
  struct {
    std::vector<std::string> args;
    std::string out, err, tree;
  } cases[] = {
      {{"-t"}, "d\nd/f\nd/l => f\nd/h == d/f\nd/p\n", "", ""},
      {{"-tv"},
       "drwxr-xr-x          0 d\n"
       "-rw-r--r--        100 d/f\n"
       "lrwxrwxrwx          0 d/l => f\n"
       "hrw-r--r--          0 d/h == d/f\n"
       "?rw-------          0 d/p\n",
       "5 files, 7 blocks\n", ""},
      // Named by their paths alone, ignored types included.
      {{"-v"}, "d\nd/f\nd/l\nd/h\nd/p\n", std::string(ignored_lines) + "5 files, 7 blocks\n",
       "d/\nd/f\n"},
      {{}, "", ignored_lines, "d/\nd/f\n"},
  };
  for (const auto& c : cases) {
    // A new directory for each case: the last two expect the same tree, so in a shared one the
    // last could pass on what the case before it left behind.
    temp_dir here;
    cli_result r = run_vext_in(here.path(), c.args, mixed_archive());
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(list_tree(here.path()), c.tree) << label;
  }
}

// Blocks are 512-byte records actually read. Of the two end records only the first is counted, so
// a 100-byte file makes 1 header + 1 data + 1 end = 3. The rejected entry makes 1 header + 2
// records for its 600 bytes, then 1 header for "a" and 1 end record, 5 in all. Input that stops
// without an end record still exits with 0.
TEST_F(ShowEntryTest, SummaryCountsEntriesAndRecordsWithPlurals) {
  tar_entry dist = make_entry('5', "dist/", "", 0755);
  tar_entry readme = tar_file("dist/README", std::string(100, 'r'));
  struct {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {"100-byte file and two end records", {"-v"}, tar_archive({tar_file("f", std::string(100, 'f'))}),
       "1 file, 3 blocks\n"},
      {"one header, nothing after it", {"-v"}, tar_archive({make_entry('5', "d")}, 0),
       "1 file, 1 block\n"},
      {"same, listed", {"-tv"}, tar_archive({make_entry('5', "d")}, 0), "1 file, 1 block\n"},
      {"file without end record", {"-v"}, tar_archive({tar_file("f", "x")}, 0), "1 file, 2 blocks\n"},
      {"directory and file", {"-v"}, tar_archive({dist, readme}), "2 files, 4 blocks\n"},
      // Data skipped for a rejected entry or an ignored type is counted too.
      {"rejected entry", {"-lv"}, tar_archive({tar_file("../x", std::string(600, 'x')), tar_file("a")}),
       "vext: ../x: non-local path rejected\n2 files, 5 blocks\n"},
      {"ignored entry", {"-v"}, tar_archive({make_entry('V', "c")}) , "vext: c: file type V ignored\n1 file, 2 blocks\n"},
  };
  for (const auto& c : cases) {
    temp_dir here;
    cli_result r = run_vext_in(here.path(), c.args, c.input);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
  }
}

TEST_F(ShowEntryTest, ListOnlyCreatesAndChangesNothing) {
  write_file(dir / "e", "kept");
  // Sets a mode that differs from the 0644 stored for "e" in the archive, so a listing that
  // touched the file's permissions would show as well as one that touched its contents.
  ASSERT_EQ(chmod((dir / "e").c_str(), 0600), 0);
  tar_entry sized_dir = make_entry('5', "dir", "", 0700);
  // If 700 bytes were skipped here, the two records after this header would go with them. Those
  // are the header and data of "e", whose line would then be missing.
  sized_dir.declared_size = 700;  // a directory carries no data, also under -t
  std::string archive =
      tar_archive({tar_file("a/b/c", "abc"), sized_dir, tar_file("e", "new"), tar_file("after", "z")});
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-t"}, "a/b/c\ndir\ne\nafter\n"},
      {{"-tv"},
       "-rw-r--r--          3 a/b/c\n"
       "drwx------        700 dir\n"
       "-rw-r--r--          3 e\n"
       "-rw-r--r--          1 after\n"},
  };
  for (const auto& c : cases) {
    cli_result r = run(c.args, archive);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    // Both runs share the fixture's directory, so "e" has to come through each of them unchanged
    // and alone.
    EXPECT_EQ(list_tree(dir.path()), "e\n");
    EXPECT_EQ(read_file(dir / "e"), "kept");
    EXPECT_EQ(file_mode(dir / "e"), 0600);
  }
}

// The -l check applies to listing as well as extracting, and to the path of a link as to that of a
// file. Rejected entries still count in the summary: 4 files, and 2 + 1 + 1 + 2 records plus one
// end record make 7 blocks.
TEST_F(ShowEntryTest, RejectedEntriesAreNeitherListedNorNamed) {
  std::string archive = tar_archive({tar_file("/etc/x", "secret"), tar_file("../y"), make_entry('2', "a/../z", "", 0777, "t"),
                                     tar_file("ok", "1")});
  const std::string rejections =
      "vext: /etc/x: non-local path rejected\n"
      "vext: ../y: non-local path rejected\n"
      "vext: a/../z: non-local path rejected\n";
  struct {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"-tl"}, "ok\n", rejections},
      {{"-tlv"}, "-rw-r--r--          1 ok\n", rejections + "4 files, 7 blocks\n"},
  };
  for (const auto& c : cases) {
    cli_result r = run(c.args, archive);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(list_tree(dir.path()), "") << label;
  }

  // Extracting, run one level down so that an escape would show.
  ASSERT_EQ(mkdir((dir / "work").c_str(), 0755), 0);
  // Relative names only: from work/ both "../y" and "a/../../z" would land beside it, inside the
  // fixture's directory, where list_tree can see them. An absolute path would escape unseen.
  std::string relative = tar_archive({tar_file("../y", "y"), tar_file("a/../../z", "z"), tar_file("ok", "1")});
  cli_result r = run_vext_in(dir / "work", {"-lv"}, relative);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(r.err,
            "vext: ../y: non-local path rejected\n"
            "vext: a/../../z: non-local path rejected\n"
            "3 files, 7 blocks\n");
  // There is no "work/a/" either: the path is rejected before any of its parent directories is
  // made.
  EXPECT_EQ(list_tree(dir.path()), "work/\nwork/ok\n");
}

// The 6 blocks are 2 for "a", 3 for "b", whose 600 bytes need two data records, and one end
// record.
TEST_F(ShowEntryTest, MeterTakesThePlaceOfEveryLine) {
  std::string archive = tar_archive({tar_file("a", "1"), tar_file("b", std::string(600, 'b'))});
  // Input that can be measured: no listing or name lines at all, and the
  // summary still ends a verbose run.
  for (auto args : std::vector<std::vector<std::string>>{{"-tm"}, {"-tvm"}, {"-vm"}}) {
    temp_dir here;
    cli_result r = run_vext_in(here.path(), args, archive);
    std::string label = ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.out, "") << label;
    if (args[0].find('v') != std::string::npos) {
      const std::string summary = "2 files, 6 blocks\n";
      // Must stop the test on failure: with a shorter error text the unsigned subtraction below
      // would wrap round and substr would throw.
      ASSERT_GE(r.err.size(), summary.size()) << label;
      // Only the tail is compared, because the meter's own output comes before the summary on the
      // same stream.
      EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary) << label;
    }
  }
  // A pipe cannot be measured: the meter is off and the lines come back.
  cli_result piped = run({"-tm"}, archive, stdin_kind::pipe);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "a\nb\n");
  // Empty means that the meter wrote nothing; without -v there is no summary either.
  EXPECT_EQ(piped.err, "");
  cli_result piped_verbose = run({"-vm"}, archive, stdin_kind::pipe);
  EXPECT_EQ(piped_verbose.out, "a\nb\n");
  EXPECT_EQ(piped_verbose.err, "2 files, 6 blocks\n");
}

}  // namespace
