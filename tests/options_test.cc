// The option scan and program naming, driven in-process.
#include "main/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_stream.h"
#include "support/wired_run.h"

namespace {

// What one scan leaves behind. The streams in output belong to scan() and are local to it, so
// tests read the printed text from out and err, not through output.
struct scanned {
  scan_outcome outcome;
  run_options options;
  run_output output;
  std::string out, err;
};

// Takes the arguments by value because argv needs writable char pointers; the copies live until
// the scan is over.
scanned scan(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The loop variable must be a reference, since a copy would leave argv pointing at a string that
  // is gone. For an empty argument &arg[0] points at its NUL, so it is passed as "".
  for (std::string& arg : args) argv.push_back(&arg[0]);
  // Ends the vector with a null as main's does; the count passed below leaves it out.
  argv.push_back(nullptr);
  output_stream out, err;
  scanned result{};
  result.output.out = out.get();
  result.output.err = err.get();
  // Static, so the pointer kept in the returned options outlives this call. Tests only ask whether
  // it is null, which is how -n shows.
  static const unsigned char some_table[256] = {};
  result.options.translation_table = some_table;
  result.outcome =
      scan_options(static_cast<int>(args.size()), argv.data(), &result.options, &result.output);
  result.out = out.contents();
  result.err = err.contents();
  return result;
}

TEST(ProgramName, TailAfterLastSlash) {
  struct {
    const char* argv0;
    const char* name;
  } cases[] = {
      {"vext", "vext"},
      {"/usr/local/bin/gunzip", "gunzip"},
      {"a/b/", ""},
      {"./x", "x"},
      {"dir\\vext", "dir\\vext"},  // only '/' separates
      {nullptr, "vext"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(program_name_from(c.argv0), c.name) << (c.argv0 ? c.argv0 : "null");
}

// The program name alone is scanned, with no options, so decompress_only can come from nothing
// else. The comparison is of the whole name after the last slash, with case: "xgunzip" and
// "gunzip.exe" both fail it.
TEST(ProgramName, OnlyExactGunzipSelectsDecompressOnly) {
  struct {
    const char* argv0;
    bool decompress_only;
  } cases[] = {
      {"gunzip", true}, {"/usr/local/bin/gunzip", true}, {"gunzip.exe", false},
      {"GUNZIP", false}, {"xgunzip", false}, {"vext", false},
  };
  for (const auto& c : cases) {
    scanned s = scan({c.argv0});
    EXPECT_EQ(s.outcome, scan_outcome::proceed);
    EXPECT_EQ(s.options.decompress_only, c.decompress_only) << c.argv0;
  }
}

TEST(ScanOptions, NoArgumentVectorKeepsDefaults) {
  output_stream out, err;
  wired_run run(nullptr, out.get(), err.get());
  char* argv[] = {nullptr};
  // With a count of 0 and a null argv[0] the name falls back to "vext".
  EXPECT_EQ(scan_options(0, argv, &run.options, &run.output), scan_outcome::proceed);
  EXPECT_STREQ(run.output.program_name, "vext");
  EXPECT_FALSE(run.options.decompress_only);
}

// "-x" is an unknown option, so the rows with it after "--" or after an operand pass only if
// scanning has stopped there. A lone "-" and an empty argument are operands too. "-ttt", "-t"
// holds an even number of t's, so a flag that toggled would end up off.
TEST(ScanOptions, FlagsFromClustersAndRepeats) {
  // `set`: the option letters whose effect the scan leaves on, the others
  // off; n stands for the cleared translation table.
  struct {
    std::vector<std::string> args;
    std::string set;
  } cases[] = {
      {{"vext"}, ""},
      {{"vext", "-tv"}, "tv"},
      {{"vext", "-t", "-v"}, "tv"},
      {{"vext", "-clmntv"}, "clmntv"},
      {{"vext", "-ttt", "-t"}, "t"},
      {{"vext", "-n"}, "n"},
      {{"vext", "-t", "--", "-x"}, "t"},
      {{"vext", "archive.tgz", "-t"}, ""},
      {{"vext", "-", "-t"}, ""},
      {{"vext", "", "-t"}, ""},
      {{"vext", "-v", "file", "-x"}, "v"},
  };
  for (const auto& c : cases) {
    scanned s = scan(c.args);
    std::string label = ::testing::PrintToString(c.args);
    auto is_set = [&c](char letter) { return c.set.find(letter) != std::string::npos; };
    EXPECT_EQ(s.outcome, scan_outcome::proceed) << label;
    const run_options& o = s.options;
    EXPECT_EQ(o.decompress_only, is_set('c')) << label;
    EXPECT_EQ(o.local_only, is_set('l')) << label;
    EXPECT_EQ(o.show_meter, is_set('m')) << label;
    EXPECT_EQ(o.list_only, is_set('t')) << label;
    EXPECT_EQ(o.verbose, is_set('v')) << label;
    // Works the other way round from the flags: scan() starts with a table, and -n takes it away.
    EXPECT_EQ(o.translation_table == nullptr, is_set('n')) << label;
    EXPECT_EQ(s.out, "") << label;
    EXPECT_EQ(s.err, "") << label;
  }
}

// The first letter that ends the scan decides: "-Vx" identifies and never reaches x, while "-xV"
// fails at x. In "-t-v" the second dash is taken as a letter and reported as "--". "bin/" has an
// empty program name, hence the message starting with a colon and the two blanks after "Usage:".
TEST(ScanOptions, ErrorsAndIdentification) {
  const std::string usage = "Usage: vext [-clmnptvV] < input.tgz\n";
  const std::string ident = "vext (the vext authors) 2004-12-25 $\n";
  struct {
    std::vector<std::string> args;
    scan_outcome outcome;
    std::string out, err;
  } cases[] = {
      {{"vext", "-x"}, scan_outcome::usage, "", "vext: -x: unknown option\n" + usage},
      {{"vext", "-?"}, scan_outcome::usage, "", usage},
      {{"vext", "--t"}, scan_outcome::usage, "", usage},
      {{"vext", "--"}, scan_outcome::proceed, "", ""},
      {{"vext", "-t-v"}, scan_outcome::usage, "", "vext: --: unknown option\n" + usage},
      {{"vext", "-V"}, scan_outcome::identified, ident, ""},
      {{"vext", "-tV"}, scan_outcome::identified, ident, ""},
      {{"vext", "-Vx"}, scan_outcome::identified, ident, ""},
      {{"vext", "-xV"}, scan_outcome::usage, "", "vext: -x: unknown option\n" + usage},
      {{"vext", "-t", "-V", "-x"}, scan_outcome::identified, ident, ""},
      {{"bin/", "-q"}, scan_outcome::usage, "", ": -q: unknown option\nUsage:  [-clmnptvV] < input.tgz\n"},
  };
  for (const auto& c : cases) {
    scanned s = scan(c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(s.outcome, c.outcome) << label;
    EXPECT_EQ(s.out, c.out) << label;
    EXPECT_EQ(s.err, c.err) << label;
  }
}

// The t before the bad x has already taken effect and is not undone, while the -v after it is
// never reached.
TEST(ScanOptions, LettersActInOrder) {
  scanned s = scan({"vext", "-tx", "-v"});
  EXPECT_EQ(s.outcome, scan_outcome::usage);
  EXPECT_TRUE(s.options.list_only);
  EXPECT_FALSE(s.options.verbose);
}

}  // namespace
