// Extraction run as a process: parent directories, directory entries,
// regular files and their data, ignored types, permission bits, the -l
// locality rule, and the failures that warn or end the run. Last, trees
// archived by GNU tar come out as GNU tar itself extracts them.
#include "walk/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "disk/paths.h"
#include "walk/walk.h"
#include "support/cli_runner.h"
#include "support/cli_test.h"
#include "support/gzip_builder.h"
#include "support/memory_stream.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/tree_description.h"
#include "support/wired_run.h"

namespace {

tar_entry file(const std::string& name, const std::string& data = "", unsigned mode = 0644) {
  return make_entry('0', name, data, mode);
}

// Data that reads as a valid header if it is ever taken for one, so that
// data not skipped shows up as an extra entry.
std::string header_lookalike() { return tar_header(file("stray", "")); }

// Bytes of every value, so that no translation or cut goes unnoticed.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

const int made_dir_mode = static_cast<int>(0755 & ~current_umask());

std::string octal(int value) {
  char text[16];
  snprintf(text, sizeof text, "%o", static_cast<unsigned>(value));
  return text;
}

// The "archive corrupted" lines of a header whose first byte was raised by one.
std::string corrupted_header(std::string* lines) {
  std::string bad = tar_header(file("bad"));
  unsigned long stored = 0;
  sscanf(bad.c_str() + 148, "%lo", &stored);
  bad[0] = static_cast<char>(bad[0] + 1);
  *lines = "vext: archive corrupted\ncheck sum " + std::to_string(stored + 1) + " != " +
           std::to_string(stored) + "\n";
  return bad;
}

using ExtractTest = cli_test;

TEST_F(ExtractTest, ParentDirectoriesAreMadeWithDefaultModeOnly) {
  ASSERT_EQ(mkdir((dir / "kept").c_str(), 0700), 0);
  tar_entry own_dir = file("x/y/", "", 0710);  // trailing '/': x/y is the entry itself
  cli_result r = run({"-v"}, tar_archive({file("a/b/c/f", "1", 0600), file("p//q/g", "2"),
                                          file("kept/new/h", "3"), own_dir}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a/b/c/f\np//q/g\nkept/new/h\nx/y\n");
  EXPECT_EQ(r.err, "4 files, 8 blocks\n");
  EXPECT_EQ(list_tree(dir.path()),
            "a/\na/b/\na/b/c/\na/b/c/f\nkept/\nkept/new/\nkept/new/h\np/\np/q/\np/q/g\nx/\nx/y/\n");
  for (const char* made : {"a", "a/b", "a/b/c", "p", "p/q", "kept/new", "x"})
    EXPECT_EQ(file_mode(dir / made), made_dir_mode) << made;
  EXPECT_EQ(file_mode(dir / "kept"), 0700) << "an existing directory is not touched";
  EXPECT_EQ(file_mode(dir / "x/y"), 0710);
  EXPECT_EQ(file_mode(dir / "a/b/c/f"), 0600);
  EXPECT_EQ(read_file(dir / "p/q/g"), "2");
}

// The directory of the previous entry is not looked up again; any other
// must be, even one that differs only in length.
TEST_F(ExtractTest, EachEntrysOwnParentsAreMade) {
  cli_result r = run({}, tar_archive({file("ab/f1", "1"), file("a/f2", "2"),
                                      file("ab/c/f3", "3"), file("a/f4", "4"),
                                      file("abc/f5", "5"), file("ab/c/f6", "6")}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_tree(dir.path()),
            "a/\na/f2\na/f4\nab/\nab/c/\nab/c/f3\nab/c/f6\nab/f1\nabc/\nabc/f5\n");
}

TEST_F(ExtractTest, DirectoryEntryConsumesNoDataWhateverItsSize) {
  tar_entry sized = make_entry('5', "d", "", 0750);
  sized.declared_size = 1000;  // no records follow it in the archive
  write_file(dir / "taken", "keep");
  const int taken_mode = file_mode(dir / "taken");
  tar_entry over_file = make_entry('5', "taken", "", 0600);
  cli_result r = run({"-v"}, tar_archive({sized, file("after", "data"), over_file}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "vext: taken: cannot change mode to 600\n3 files, 5 blocks\n");
  EXPECT_TRUE(is_directory(dir / "d"));
  EXPECT_EQ(file_mode(dir / "d"), 0750);
  EXPECT_EQ(read_file(dir / "after"), "data");
  // Whatever stands at a directory entry's path stays, and keeps its mode:
  // a directory's mode is never given to anything else.
  EXPECT_TRUE(is_regular_file(dir / "taken"));
  EXPECT_EQ(read_file(dir / "taken"), "keep");
  EXPECT_EQ(file_mode(dir / "taken"), taken_mode);
}

TEST_F(ExtractTest, RegularFileSizesReadWholeRecordsAndWriteSizeBytes) {
  for (size_t size : {0u, 1u, 511u, 512u, 513u, 1024u, 1025u}) {
    temp_dir here;
    const std::string data = pattern(size);
    // Padding that is not zero: written by mistake, it would show.
    std::string archive = tar_header(file("f", data, 0640)) + data +
                          std::string((512 - size % 512) % 512, 'J') +
                          tar_archive({file("after", "ok")});
    cli_result r = run_vext_in(here.path(), {"-v"}, archive);
    const unsigned long blocks = 1 + (size + 511) / 512 + 2 + 1;
    EXPECT_EQ(r.status, 0) << size;
    EXPECT_EQ(r.err, "2 files, " + std::to_string(blocks) + " blocks\n") << size;
    EXPECT_EQ(read_file(here / "f"), data) << size;
    EXPECT_EQ(file_mode(here / "f"), 0640) << size;
    EXPECT_EQ(read_file(here / "after"), "ok") << size;
  }
}

TEST_F(ExtractTest, WhatStandsAtAFilePathIsReplaced) {
  write_file(dir / "ro", "old contents, longer than the new");
  ASSERT_EQ(chmod((dir / "ro").c_str(), 0444), 0);
  // A link whose target cannot be opened: the first open fails even for
  // root, the removal succeeds and the second open makes a plain file.
  ASSERT_EQ(symlink("missing/target", (dir / "link").c_str()), 0);
  cli_result r = run({}, tar_archive({file("ro", "new", 0644), file("link", "fresh", 0600)}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "ro"), "new");
  EXPECT_EQ(file_mode(dir / "ro"), 0644);
  EXPECT_TRUE(is_regular_file(dir / "link"));
  EXPECT_EQ(read_file(dir / "link"), "fresh");
  EXPECT_EQ(file_mode(dir / "link"), 0600);
  EXPECT_EQ(list_tree(dir.path()), "link\nro\n");
}

TEST_F(ExtractTest, RegularFileWhereADirectoryIsNeeded) {
  // A file entry whose directory part is a regular file cannot be created
  // (a warning); a directory that must be made below one ends the run.
  struct {
    const char* label;
    tar_entry entry;
    int status;
    std::string err;
    std::string tree;
  } cases[] = {
      {"file below a file", file("f/y", std::string(600, 'y')), 0,
       "vext: warning: f/y: cannot create file\nvext: f/y: cannot change mode to 644\n",
       "after\nf\n"},
      {"setuid file below a file", file("f/s", "", 04755), 0,
       "vext: warning: f/s: cannot create file\nvext: f/s: cannot change mode to 755\n",
       "after\nf\n"},
      {"parent prefix below a file", file("f/x/y", "data"), 1,
       "vext: f/x: cannot create directory\n", "f\n"},
      {"directory entry below a file", make_entry('5', "f/d"), 1,
       "vext: f/d: cannot create directory\n", "f\n"},
      {"trailing-slash directory below a file", file("f/d/"), 1,
       "vext: f/d: cannot create directory\n", "f\n"},
      // The same file, however the directory part spells it.
      {"file below a file, '//'", file("f//y"), 0,
       "vext: warning: f//y: cannot create file\nvext: f//y: cannot change mode to 644\n",
       "after\nf\n"},
      {"file below a file, '/./'", file("f/./y"), 0,
       "vext: warning: f/./y: cannot create file\nvext: f/./y: cannot change mode to 644\n",
       "after\nf\n"},
      {"file below a file, '/.//'", file("f/.//y"), 0,
       "vext: warning: f/.//y: cannot create file\nvext: f/.//y: cannot change mode to 644\n",
       "after\nf\n"},
      {"parent prefix below a file, '//'", file("f//x/y", "data"), 1,
       "vext: f//x: cannot create directory\n", "f\n"},
      {"parent prefix below a file, '/./'", file("f/./x/y", "data"), 1,
       "vext: f/./x: cannot create directory\n", "f\n"},
  };
  for (const auto& c : cases) {
    temp_dir here;
    cli_result r = run_vext_in(here.path(), {},
                               tar_archive({file("f", "x"), c.entry, file("after", "z")}));
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(list_tree(here.path()), c.tree) << c.label;
    EXPECT_EQ(read_file(here / "f"), "x") << c.label;
    if (c.status == 0) {
      EXPECT_EQ(read_file(here / "after"), "z") << c.label;
    }
  }
}

// Links, devices and FIFOs carry no data whatever their size field says, as
// other readers take them; other unknown types carry theirs and it is
// skipped. A contiguous file is a regular file.
TEST_F(ExtractTest, OtherTypesAreIgnoredAndCarryTheDataTheirTypeSays) {
  tar_entry hard = make_entry('1', "hard");
  hard.linkname = "target";
  hard.declared_size = 1000;  // the linked file's size, as old writers stored it
  tar_entry soft = make_entry('2', "soft");
  soft.linkname = "target";
  soft.declared_size = 512;
  tar_entry fifo = make_entry('6', "fifo");
  fifo.declared_size = 077777777777;
  cli_result r = run({"-v"}, tar_archive({file("target", "t"), hard, soft,
                                          make_entry('7', "contiguous", header_lookalike()), fifo,
                                          make_entry('V', "volume", header_lookalike()),
                                          file("after", "ok")}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "target\nhard\nsoft\ncontiguous\nfifo\nvolume\nafter\n");
  EXPECT_EQ(r.err,
            "vext: hard: file type 1 ignored\n"
            "vext: soft: file type 2 ignored\n"
            "vext: fifo: file type 6 ignored\n"
            "vext: volume: file type V ignored\n"
            "7 files, 12 blocks\n");
  EXPECT_EQ(list_tree(dir.path()), "after\ncontiguous\ntarget\n");
  EXPECT_EQ(read_file(dir / "contiguous"), header_lookalike());
}

TEST_F(ExtractTest, PermissionBitsAreTheNineLowBitsOfModeAndADirectorysStickyBit) {
  struct {
    tar_entry entry;
    int mode;
  } cases[] = {
      {file("setuid", "", 04755), 0755},
      {file("setgid", "", 02750), 0750},
      {file("all", "", 0777), 0777},  // the umask does not apply to chmod
      {file("none", "", 0), 0},
      {file("high", "", 0177644), 0644},
      {make_entry('5', "sticky", "", 01777), 01777},  // a directory keeps its sticky bit
      {make_entry('5', "setgid-dir", "", 02775), 0775},
      {make_entry('5', "private", "", 0700), 0700},
  };
  std::vector<tar_entry> entries;
  for (const auto& c : cases) entries.push_back(c.entry);
  cli_result r = run({}, tar_archive(entries));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const auto& c : cases)
    EXPECT_EQ(octal(file_mode(dir / c.entry.name)), octal(c.mode)) << c.entry.name;
}

TEST_F(ExtractTest, ModeThatShutsTheOwnerOutIsAppliedAlsoWhenTheRunFails) {
  // The run ends at the corrupted header, with the walk still inside ro: its
  // mode, held back so that ro/inside could be made, is applied all the same.
  std::string corrupted_lines;
  std::string archive = tar_archive({make_entry('5', "ro", "", 0555), file("ro/inside", "i", 0640)}, 0) +
                        corrupted_header(&corrupted_lines);
  cli_result r = run({}, archive);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, corrupted_lines);
  EXPECT_EQ(file_mode(dir / "ro"), 0555);
  EXPECT_EQ(read_file(dir / "ro/inside"), "i");
  EXPECT_EQ(file_mode(dir / "ro/inside"), 0640);
}

TEST_F(ExtractTest, InputEndingInsideDataIsFatal) {
  const std::string data = pattern(2000);
  const std::string header = tar_header(file("big", data));
  struct {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    std::string kept;  // what the partial file holds
  } cases[] = {
      {"after two of four records", {"-v"}, header + data.substr(0, 1024), data.substr(0, 1024)},
      {"inside the second record", {"-v"}, header + data.substr(0, 1000), data.substr(0, 512)},
      {"right after the header", {"-v"}, header, ""},
      {"gzip stream cut inside a record", {"-v"},
       gzip_member(header + data.substr(0, 1500)), data.substr(0, 1024)},
  };
  for (const auto& c : cases) {
    temp_dir here;
    cli_result r = run_vext_in(here.path(), c.args, c.input);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, "big\n") << c.label;
    EXPECT_EQ(r.err, "vext: unexpected EOF\n") << c.label << ": no summary";
    EXPECT_TRUE(is_regular_file(here / "big")) << c.label;
    EXPECT_EQ(read_file(here / "big"), c.kept) << c.label;
  }

  // Skipped data ends the run the same way: an ignored type, a rejected entry.
  struct {
    tar_entry entry;
    std::string err;
  } skipped[] = {
      {make_entry('V', "ignored", data), "vext: ignored: file type V ignored\nvext: unexpected EOF\n"},
      {file("../rejected", data),
       "vext: ../rejected: non-local path rejected\nvext: unexpected EOF\n"},
  };
  for (const auto& c : skipped) {
    temp_dir here;
    cli_result r = run_vext_in(here.path(), {"-l"}, tar_header(c.entry) + data.substr(0, 1024));
    EXPECT_EQ(r.status, 1) << c.entry.name;
    EXPECT_EQ(r.err, c.err) << c.entry.name;
    EXPECT_EQ(list_tree(here.path()), "") << c.entry.name;
  }
}

TEST(ExtractInProcess, PartialFileIsClosedWhenTheWalkFails) {
  // The output buffer lives in the walk: what was written must reach the
  // file before the walk returns, not when the process ends.
  temp_dir dir;
  const std::string data = pattern(2000);
  tar_entry big = file("big", data);
  big.prefix = dir.path();
  ASSERT_LE(big.prefix.size(), 155u);
  input_stream in(tar_header(big) + data.substr(0, 1024));
  output_stream out, err;
  wired_run run(in.get(), out.get(), err.get());
  EXPECT_FALSE(walk_archive(run.options, &run.input, &run.output));
  EXPECT_EQ(err.contents(), "vext: unexpected EOF\n");
  EXPECT_EQ(read_file(dir / "big"), data.substr(0, 1024));
}

TEST_F(ExtractTest, WriteErrorsAreFatal) {
  // One file small enough to stay in the output buffer until it is closed,
  // one large enough to be written out while its data is being read.
  for (size_t size : {3000u, 300000u}) {
    temp_dir here;
    cli_run run;
    run.argv = {"vext"};
    run.input = tar_archive({file("f", pattern(size)), file("after", "a")});
    run.cwd = here.path();
    run.file_size_limit = 1000;
    cli_result r = run_cli(run);
    EXPECT_EQ(r.status, 1) << size;
    EXPECT_EQ(r.err, "vext: f: write error\n") << size;
    EXPECT_EQ(list_tree(here.path()), "f\n") << size;
    EXPECT_EQ(read_file(here / "f"), pattern(1000)) << size;
  }
}

TEST_F(ExtractTest, AbsolutePathsExtractWithoutLocalOnly) {
  // The root counts as existing, so every directory below it is made.
  tar_entry absolute = file("dir/f", "abs", 0600);
  absolute.prefix = dir.path() + "/abs";
  ASSERT_LE(absolute.prefix.size(), 155u);
  cli_result r = run({"-v"}, tar_archive({absolute}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, dir.path() + "/abs/dir/f\n");
  EXPECT_EQ(r.err, "1 file, 3 blocks\n");
  EXPECT_EQ(read_file(dir / "abs/dir/f"), "abs");
  EXPECT_EQ(file_mode(dir / "abs/dir/f"), 0600);
}

TEST_F(ExtractTest, RootEntryNamesTheRoot) {
  // "/", however it is spelt, names nothing that can be made or changed,
  // and is named "/"; -l refuses it as it does every absolute path.
  const struct {
    const char* label;
    std::string archive;
  } cases[] = {
      {"ustar name", tar_archive({make_entry('0', "/", "", 0755)})},
      {"two slashes", tar_archive({make_entry('5', "//", "", 0755)})},
      {"pax path", tar_archive({make_entry('x', "PaxHeader", "10 path=/\n"),
                                make_entry('0', "placeholder", "", 0755)})},
  };
  for (const auto& c : cases) {
    temp_dir here;
    cli_result r = run_vext_in(here.path(), {"-v"}, c.archive);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.out, "/\n") << c.label;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "vext: /: cannot change mode to 755\n")
        << c.label;
    r = run_vext_in(here.path(), {"-l"}, c.archive);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.err, "vext: /: non-local path rejected\n") << c.label;
    r = run_vext_in(here.path(), {"-t"}, c.archive);
    EXPECT_EQ(r.out, "/\n") << c.label;
    EXPECT_EQ(list_tree(here.path()), "") << c.label;
  }
}

// -l, run one level down, so that anything written outside shows in the
// parent. Each hostile path comes as a regular file, a directory with data
// and another type with data; the entry after it must be read as usual.
TEST(LocalOnly, HostilePathsAreRejectedAndTheirDataSkipped) {
  temp_dir outer;
  const std::string work = outer / "work";
  struct {
    std::string path;      // as stored in the archive
    std::string reported;  // entry_path after the trailing-slash rule
  } cases[] = {
      {"..", ".."},
      {"../x", "../x"},
      {"../", ".."},
      {"../d/f", "../d/f"},
      {"a/../../x", "a/../../x"},
      {"./../x", "./../x"},
      {"a/..", "a/.."},
      {"a/../../d/", "a/../../d"},
      {"a//../x", "a//../x"},
      {outer.path() + "/escaped", outer.path() + "/escaped"},
  };
  for (const auto& c : cases) {
    for (char type : {'0', '5', '7'}) {
      ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
      // A '5' carries no data whatever its size field says, nor does a '0'
      // that a trailing '/' makes a directory; a '7' carries its data.
      const bool carries_data = type != '5' && !(type == '0' && c.path.back() == '/');
      tar_entry hostile = make_entry(type, c.path, carries_data ? header_lookalike() : "");
      if (!carries_data) hostile.declared_size = 512;
      const std::string label = c.path + " type " + type;
      cli_result r = run_vext_in(work, {"-lv"}, tar_archive({hostile, file("after", "ok")}));
      EXPECT_EQ(r.status, 0) << label;
      EXPECT_EQ(r.out, "after\n") << label;
      EXPECT_EQ(r.err, "vext: " + c.reported + ": non-local path rejected\n2 files, " +
                           (carries_data ? "5" : "4") + " blocks\n")
          << label;
      EXPECT_EQ(list_tree(outer.path()), "work/\nwork/after\n") << label;
      EXPECT_EQ(read_file(work + "/after"), "ok") << label;
      ASSERT_EQ(shell("rm -rf '" + work + "'"), 0);
    }
  }
}

TEST(LocalOnly, HarmlessPathsAreExtracted) {
  temp_dir outer;
  const std::string work = outer / "work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  cli_result r = run_vext_in(work, {"-l"},
                             tar_archive({file("..x", "1"), file("...", "2"), file("a/b", "3"),
                                          file("a..b/c", "4"), file("..../x", "5"),
                                          file("./y", "6"), file("x..", "7")}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_tree(outer.path()),
            "work/\nwork/...\nwork/..../\nwork/..../x\nwork/..x\nwork/a..b/\nwork/a..b/c\n"
            "work/a/\nwork/a/b\nwork/x..\nwork/y\n");
}

TEST(IsNonLocal, RootStartOrDotDotComponentAnywhere) {
  struct {
    const char* path;
    bool non_local;
  } cases[] = {
      {"/etc/x", true}, {"/", true},      {"//x", true},         {"..", true},
      {"../x", true},   {"a/../../x", true}, {"./../x", true},   {"a/..", true},
      {"a/../b", true}, {"a//..", true},  {"a/b/../../c", true},
      {"", false},      {"..x", false},   {"...", false},        {"a/b", false},
      {"a..b/c", false}, {"x..", false},  {".", false},          {"./a", false},
      {"a/./b", false}, {".../x", false}, {"a/...", false},      {"a/..b", false},
      {"a/b..", false}, {"a//b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_non_local(c.path), c.non_local) << c.path;
}

// Trees archived by GNU tar: vext leaves the same directories and regular
// files, with the same bytes and permission bits, as tar's own extraction.
// Links are not extracted by vext, so they are left out of the comparison.
std::string as_compared(const tree_item& item) {
  const bool is_dir = S_ISDIR(item.info.st_mode);
  std::string line = item.path + (is_dir ? "/ " : " ") + octal_mode(item.info);
  if (S_ISREG(item.info.st_mode)) line += " " + size_and_hash(read_file(item.name));
  return line;
}

TEST(RealArchives, ExtractLikeGnuTar) {
  if (!have_tool("tar")) GTEST_SKIP() << "tar not installed";
  temp_dir dir;
  const std::string long_dir = std::string(80, 'L') + "/" + std::string(60, 'M');
  const std::string long_file = "tree/" + long_dir + "/" + std::string(80, 'n');
  ASSERT_EQ(shell("cd '" + dir.path() + "' && umask 022 && "
                  "mkdir -p tree/sub/deeper tree/private tree/links tree/" + long_dir + " && "
                  "echo one > tree/a && chmod 644 tree/a && "
                  "head -c 70001 /dev/urandom > tree/sub/random && chmod 755 tree/sub/random && "
                  "head -c 512 /dev/urandom > tree/sub/deeper/record && "
                  "chmod 600 tree/sub/deeper/record && "
                  ": > tree/private/empty && chmod 444 tree/private/empty && "
                  "echo long > " + long_file + " && "
                  "echo orig > tree/links/orig && ln -s orig tree/links/sym && "
                  "ln tree/links/orig tree/links/z_hard && "
                  "chmod 750 tree/sub && chmod 700 tree/private && "
                  "tar --format=ustar --sort=name -cf a.tar tree && "
                  "mkdir by_tar && tar -xpf a.tar -C by_tar && "
                  "rm by_tar/tree/links/sym by_tar/tree/links/z_hard"),
            0);
  const std::string plain = read_file(dir / "a.tar");
  const std::string expected = describe_tree(dir / "by_tar", as_compared);
  ASSERT_NE(expected.find(std::string(80, 'n')), std::string::npos);

  struct {
    const char* label;
    std::string archive;
  } inputs[] = {{"plain", plain}, {"gzip", gzip_member(plain)}};
  for (const auto& input : inputs) {
    temp_dir work;
    cli_result r = run_vext_in(work.path(), {}, input.archive);
    EXPECT_EQ(r.status, 0) << input.label;
    EXPECT_EQ(r.out, "") << input.label;
    EXPECT_EQ(r.err,
              "vext: tree/links/sym: file type 2 ignored\n"
              "vext: tree/links/z_hard: file type 1 ignored\n")
        << input.label;
    EXPECT_EQ(describe_tree(work.path(), as_compared), expected) << input.label;
  }
}

}  // namespace
