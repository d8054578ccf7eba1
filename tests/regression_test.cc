// Replays every input of tests/regression_inputs/ through the binary. Each
// once found a fault; whatever it holds, a listing and decompress-only
// mode must end with status 0 or 1 and the standard error that goes with
// it, and extraction under -l must stay inside its directory and make the
// same files with standard output or standard error closed, or standard
// output a pipe without a reader, as with them open.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace {

std::string inputs_dir() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/regression_inputs";
}

std::vector<std::string> input_names() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(inputs_dir().c_str())) {
    while (dirent* item = readdir(dir)) {
      std::string name = item->d_name;
      if (name[0] != '.' && name.rfind("README", 0) != 0) names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool is_checksum_failure(const std::string& err) {
  return (err.rfind("vext: not a tar archive\ncheck sum ", 0) == 0 ||
          err.rfind("vext: archive corrupted\ncheck sum ", 0) == 0) &&
         std::count(err.begin(), err.end(), '\n') == 2;
}

// Every path below `root` with the contents of each file.
std::string snapshot(const std::string& root) {
  std::string tree = list_tree(root), out;
  for (size_t start = 0, end; (end = tree.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string item = tree.substr(start, end - start);
    out += item + "\n";
    if (item.back() != '/') out += read_file(root + "/" + item) + "\n";
  }
  return out;
}

TEST(RegressionInputs, ReplayedInEveryMode) {
  const std::vector<std::string> names = input_names();
  ASSERT_FALSE(names.empty()) << "no inputs in " << inputs_dir();
  for (const std::string& name : names) {
    const std::string input = read_file(inputs_dir() + "/" + name);
    temp_dir outer;

    cli_result listing = run_vext_in(outer.path(), {"-tv"}, input);
    if (listing.status == 0) {
      EXPECT_TRUE(listing.err.empty() || listing.err == "vext: warning: empty archive\n" ||
                  ends_with(listing.err, " block\n") || ends_with(listing.err, " blocks\n"))
          << name << ": " << listing.err;
    } else {
      EXPECT_EQ(listing.status, 1) << name;
      EXPECT_TRUE(listing.err == "vext: unexpected EOF\n" || is_checksum_failure(listing.err) ||
                  listing.err == "vext: crc error\n" || listing.err == "vext: length error\n")
          << name << ": " << listing.err;
    }

    cli_result copy = run_vext_in(outer.path(), {"-c"}, input);
    if (copy.status == 0) {
      EXPECT_EQ(copy.err, "") << name;
    } else {
      EXPECT_EQ(copy.status, 1) << name;
      EXPECT_TRUE(copy.err == "vext: not a gzip file\n" || copy.err == "vext: read error\n" ||
                  copy.err == "vext: crc error\n" || copy.err == "vext: length error\n")
          << name << ": " << copy.err;
    }
    EXPECT_EQ(list_tree(outer.path()), "") << name << ": listing and copying make nothing";

    ASSERT_EQ(shell("mkdir '" + outer / "open" + "'"), 0);
    cli_result extraction = run_vext_in(outer / "open", {"-lv"}, input);
    EXPECT_TRUE(extraction.status == 0 || extraction.status == 1) << name;
    const std::string files = snapshot(outer / "open");
    // A closed stream's descriptor must not become an extracted file's, and
    // a reader that has gone must not cut the extraction short.
    const struct {
      const char* where;
      stdout_kind out;
      bool close_stderr;
    } faults[] = {{"stdout-closed", stdout_kind::closed, false},
                  {"stderr-closed", stdout_kind::captured, true},
                  {"stdout-broken-pipe", stdout_kind::broken_pipe, false}};
    for (const auto& fault : faults) {
      ASSERT_EQ(shell("mkdir '" + outer / fault.where + "'"), 0);
      cli_run r;
      r.argv = {"vext", "-lv"};
      r.input = input;
      r.stdout_to = fault.out;
      r.close_stderr = fault.close_stderr;
      r.cwd = outer / fault.where;
      // Names that could not be written turn a normal end into status 1.
      const bool names_lost = fault.out != stdout_kind::captured && !extraction.out.empty();
      EXPECT_EQ(run_cli(r).status, names_lost ? 1 : extraction.status)
          << name << ", " << fault.where;
      EXPECT_EQ(snapshot(outer / fault.where), files) << name << ", " << fault.where;
    }
    EXPECT_EQ(shell("cd '" + outer.path() + "' && test \"$(ls -A | tr '\\n' ' ')\" = "
                    "'open stderr-closed stdout-broken-pipe stdout-closed '"),
              0)
        << name << ": written outside the directory";
  }
}

}  // namespace
