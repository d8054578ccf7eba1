// The whole program as a process: invocation names, options, the first-byte
// test, the choice of input and the end of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/cli_test.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

// Runs the built program on prepared arguments and input, and compares its exit status, standard
// output and standard error with exact text. Status 2 goes with a wrong option, 1 with input that
// ends the run early, and 0 with success, even when a warning was printed. Where files should
// appear, or should not, the directory is checked as well. The last two tests lean on outside
// tools and skip when those are not installed.
const std::string usage = "Usage: vext [-clmnptvV] < input.tgz\n";
const std::string ident = "vext (the vext authors) 2004-12-25 $\n";

using RunTest = cli_test;

// Options act in the order they are scanned, and the first one that ends the run decides: -Vx
// prints the identification and never reaches x, while -xV stops at x with status 2. In -t-v the
// second dash is itself taken as an option letter, hence the message about "--".
TEST_F(RunTest, OptionOutcomesBeforeInputIsRead) {
  // A non-tar input would fail if it were read.
  const std::string garbage(1024, 'g');
  struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"-x"}, 2, "", "vext: -x: unknown option\n" + usage},
      {{"-?"}, 2, "", usage},
      {{"--t"}, 2, "", usage},
      {{"-t-v"}, 2, "", "vext: --: unknown option\n" + usage},
      {{"-V"}, 0, ident, ""},
      {{"-tV"}, 0, ident, ""},
      {{"-Vx"}, 0, ident, ""},
      {{"-xV"}, 2, "", "vext: -x: unknown option\n" + usage},
      {{"-c", "-V"}, 0, ident, ""},
  };
  for (const auto& c : cases) {
    cli_result r = run(c.args, garbage);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
  // Checked once after all the rows, since none of them may leave a file behind.
  EXPECT_EQ(list_tree(dir.path()), "");
}

// The scan stops at the first of these arguments, so the -t behind it has no effect. Were it
// obeyed, "a" would be listed on standard output and no file made.
TEST_F(RunTest, IgnoredArgumentsAfterTheScan) {
  std::string archive = tar_archive({tar_file("a", "x")});
  for (auto args : std::vector<std::vector<std::string>>{
           {"archive.tgz", "-t"}, {"-", "-t"}, {"--", "-t"}}) {
    // A fresh directory for each row, so that a file left by an earlier one cannot satisfy the
    // check.
    temp_dir here;
    cli_result r = run_vext_in(here.path(), args, archive);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(here / "a"), "x");
  }
}

// No bytes at all is not the same as an empty archive: there is no warning here, no summary under
// -tv and no gzip complaint under -c.
TEST_F(RunTest, EmptyInputWritesNothingWhateverTheOptions) {
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"-v"}, {"-c"}, {"-t"}, {"-tvm"}, {"-l"}}) {
    for (stdin_kind from : {stdin_kind::file, stdin_kind::pipe}) {
      cli_result r = run(args, "", from);
      std::string label = ::testing::PrintToString(args);
      EXPECT_EQ(r.status, 0) << label;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_EQ(r.err, "") << label;
    }
  }
}

TEST_F(RunTest, EmptyArchiveWarning) {
  for (auto args : std::vector<std::vector<std::string>>{{}, {"-v"}, {"-tv"}}) {
    cli_result r = run(args, zero_record() + zero_record());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vext: warning: empty archive\n");
  }
  // A whole gzip stream too short for one record is an empty archive; one
  // that fails before the first record is cut short.
  gzip_member_options bad_method;
  // gzip defines only method 8, deflate, so this member fails at its header, before any data comes
  // out.
  bad_method.method = 9;
  struct {
    std::string input;
    int status;
    std::string err;
  } gzip_cases[] = {
      {gzip_member(std::string(100, 'x')), 0, "vext: warning: empty archive\n"},
      {gzip_member("x", bad_method), 1, "vext: unexpected EOF\n"},
      {std::string("\x1f\x8b\x08", 3), 1, "vext: unexpected EOF\n"},
  };
  for (const auto& c : gzip_cases) {
    cli_result r = run({"-v"}, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// Messages carry what follows the last '/' of argv[0], so "bin/" gives an empty name. Called as
// gunzip, the program only decompresses even without -c, which shows because the input is a plain
// archive and is refused as not gzip.
TEST_F(RunTest, InvocationNames) {
  std::string archive = tar_archive({tar_file("a", "data")});
  struct {
    std::vector<std::string> argv;
    bool no_argv;
    int status;
    std::string err;
  } cases[] = {
      {{"gunzip"}, false, 1, "gunzip: not a gzip file\n"},
      {{"/usr/local/bin/gunzip"}, false, 1, "gunzip: not a gzip file\n"},
      {{"gunzip.exe", "-x"}, false, 2, "gunzip.exe: -x: unknown option\nUsage: gunzip.exe [-clmnptvV] < input.tgz\n"},
      {{"GUNZIP", "-c"}, false, 1, "GUNZIP: not a gzip file\n"},
      {{"bin/", "-c"}, false, 1, ": not a gzip file\n"},
      {{}, true, 0, ""},
  };
  for (const auto& c : cases) {
    // Without argv[0] run_cli cannot add -n, and the build's table would
    // read this ASCII archive as not a tar archive.
    if (c.no_argv && cli_adds_no_translation()) continue;
    temp_dir here;
    cli_run r;
    r.argv = c.argv;
    r.no_argv = c.no_argv;
    r.input = archive;
    r.cwd = here.path();
    cli_result result = run_cli(r);
    std::string label = ::testing::PrintToString(c.argv);
    EXPECT_EQ(result.status, c.status) << label;
    EXPECT_EQ(result.err, c.err) << label;
    EXPECT_EQ(result.out, "") << label;
  }
}

// The table above checks only the status and messages of such a run; this one checks that the file
// is really made.
TEST_F(RunTest, NoArgumentVectorExtractsWithDefaults) {
  if (cli_adds_no_translation())
    GTEST_SKIP() << "without argv[0] there is no -n, and the build's table cannot read an ASCII archive";
  cli_run r;
  r.no_argv = true;
  r.input = tar_archive({tar_file("a", "data")});
  r.cwd = dir.path();
  cli_result result = run_cli(r);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir / "a"), "data");
}

TEST_F(RunTest, FatalErrorsEndWithStatusOne) {
  const std::string good = tar_header(tar_file("b"));
  std::string bad = good;
  // Changing 'b' to 'c' raises the sum of the header's bytes by one while the stored check sum
  // stays, so the message shows the new sum first and the stored one second.
  bad[0] = 'c';
  const std::string mismatch = "check sum " + std::to_string(header_sum(bad)) + " != " +
                               std::to_string(header_sum(good)) + "\n";
  // The header promises 1000 bytes, which is two records, but only one follows. The name is listed
  // before the data is skipped, so "f" still comes out.
  std::string cut = tar_header(tar_file("f", std::string(1000, 'x'))) + std::string(512, 'x');
  // The message is all of the error stream: a fatal error prints no summary.
  struct {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    std::string out, err;
  } cases[] = {
      {"not a tar archive", {"-v"}, bad, "", "vext: not a tar archive\n" + mismatch},
      {"archive corrupted", {"-v"}, tar_header(tar_file("a")) + bad, "a\n",
       "vext: archive corrupted\n" + mismatch},
      {"unexpected EOF", {"-t"}, cut, "f\n", "vext: unexpected EOF\n"},
  };
  for (const auto& c : cases) {
    cli_result r = run(c.args, c.input);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
  }
}

TEST_F(RunTest, PipeAndFileInputAgree) {
  std::string archive = tar_archive({tar_file("a", "1"), tar_file("b/c", std::string(600, 'c'))});
  // Three records are the first header, its data and the second header, so the cut falls 100 bytes
  // into the data of b/c. Both lines are printed by then, but the summary is not.
  const std::string cut_in_data = archive.substr(0, 3 * 512 + 100);
  const std::string long_lines =
      "-rw-r--r--          1 a\n-rw-r--r--        600 b/c\n";
  // The 6 blocks are two headers, one data record for "a", two for the 600 bytes of b/c, and one
  // zero record of the end mark.
  struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out, err;
  } cases[] = {
      {{"-t"}, archive, 0, "a\nb/c\n", ""},
      {{"-tv"}, archive, 0, long_lines, "2 files, 6 blocks\n"},
      {{"-tv"}, cut_in_data, 1, long_lines, "vext: unexpected EOF\n"},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args) + " on " +
                              std::to_string(c.input.size()) + " bytes";
    cli_result from_file = run(c.args, c.input, stdin_kind::file);
    // A pipe cannot seek and may hand over fewer bytes than asked for, so data has to be skipped
    // by reading it.
    cli_result from_pipe = run(c.args, c.input, stdin_kind::pipe);
    EXPECT_EQ(from_file.status, c.status) << label;
    EXPECT_EQ(from_file.out, c.out) << label;
    EXPECT_EQ(from_file.err, c.err) << label;
    EXPECT_EQ(from_pipe.status, from_file.status) << label;
    EXPECT_EQ(from_pipe.out, from_file.out) << label;
    EXPECT_EQ(from_pipe.err, from_file.err) << label;
  }
}

TEST(Identification, CarriedOnceInTheExecutable) {
  if (!have_tool("strings") || !have_tool("objcopy"))
    GTEST_SKIP() << "strings or objcopy not installed";
#ifdef VEXT_SANITIZED_BUILD
  GTEST_SKIP() << "sanitizers add copies of constant data";
#endif
  // Debug information may hold the constant's value once more.
  temp_dir dir;
  // Works on a stripped copy, which leaves the binary under test as it is for the other tests.
  const std::string program = dir / "vext";
  ASSERT_EQ(shell("objcopy --strip-debug '" + vext_binary() + "' '" + program + "'"), 0);
  // strings prints each run of printable characters on its own line and grep counts the lines that
  // match. The backslash reaches grep, so that the dollar sign is matched as a character.
  EXPECT_EQ(shell("test \"$(strings '" + program + "' | grep -c '@(#)\\$Id: vext ')\" = 1"), 0);
}

// Archives made by GNU tar: the walk sees the same entries as tar itself.
TEST(RealArchives, ListingMatchesGnuTar) {
  if (!have_tool("tar")) GTEST_SKIP() << "tar not installed";
  temp_dir dir;
  // The sizes cover data within one record, data over several (5000 bytes take ten) and no data at
  // all.
  ASSERT_EQ(shell("cd '" + dir.path() + "' && mkdir -p src/sub/deeper && echo one > src/a && "
                  "head -c 5000 /dev/zero > src/sub/b && : > src/sub/deeper/empty"),
            0);
  // The full path is too long for the 100-byte name field, so ustar splits it at a '/'. The only
  // split that fits puts "src/" and both directories, 4 + 90 + 1 + 60 = 155 bytes, into the
  // prefix, filling it exactly, and leaves the 80-byte file name.
  std::string long_dir = std::string(90, 'L') + "/" + std::string(60, 'M');
  ASSERT_EQ(shell("cd '" + dir.path() + "' && mkdir -p src/" + long_dir + " && echo x > src/" +
                  long_dir + "/" + std::string(80, 'n')),
            0);
  for (const char* format : {"ustar", "v7"}) {
    if (std::string(format) == "v7") {
      // v7 names stop at 100 bytes: leave the long path out.
      ASSERT_EQ(shell("cd '" + dir.path() + "' && tar --format=v7 -cf v7.tar src/a src/sub"), 0);
    } else {
      ASSERT_EQ(shell("cd '" + dir.path() + "' && tar --format=ustar -cf ustar.tar src"), 0);
    }
    std::string archive = read_file(dir / (std::string(format) + ".tar"));
    // tar ends directory names with '/' and vext does not, so sed removes it before the two are
    // compared.
    ASSERT_EQ(shell("cd '" + dir.path() + "' && tar -tf " + format +
                    ".tar | sed 's,/$,,' > expected"),
              0);
    temp_dir work;
    cli_result r = run_vext_in(work.path(), {"-t"}, archive);
    EXPECT_EQ(r.status, 0) << format;
    EXPECT_EQ(r.err, "") << format;
    EXPECT_EQ(r.out, read_file(dir / "expected")) << format;
  }
}

}  // namespace
