// What the directory side holds back, seen while the run is still going
// and after it: a directory whose mode is held back stands owner-only
// while it is filled, and links that stood before the run are never taken
// for the run's own, however many links the run makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/forced_run.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

// Waits up to ten seconds for `path` to exist.
bool appears(const std::string& path) {
  for (int i = 0; i < 10000; ++i) {
    if (path_exists(path)) return true;
    usleep(1000);
  }
  return false;
}

TEST(HeldBackDirectory, StandsOwnerOnlyWhileItIsFilled) {
  // Stored, not compressed: the first part reaches the run whole while the
  // rest is held back in the pipe.
  const std::string first = tar_archive(
      {make_entry('5', "priv/", "", 0500), make_entry('0', "priv/secret", "secret\n", 0600),
       make_entry('5', "priv/open/", "", 0555), make_entry('0', "priv/open/f", "f\n", 0644)},
      0);
  const std::string rest = tar_archive({make_entry('0', "later", "x\n", 0644)});
  for (const char* option : {"", "-p"}) {
    temp_dir work;
    std::vector<std::string> args;
    if (option[0] != '\0') args.push_back(option);
    cli_run run = vext_run(work.path(), args, first);
    run.stdin_from = stdin_kind::pipe;
    run.input_rest = rest;
    run.unwrapped = true;  // seen while it runs: as fast as it goes
    run.midway = [&] {
      ASSERT_TRUE(appears(work / "priv/open/f")) << option;
      EXPECT_EQ(file_mode(work / "priv"), 0700) << option << ": while the run is inside";
      EXPECT_EQ(file_mode(work / "priv/open"), 0700) << option << ": while the run is inside";
    };
    EXPECT_EQ(run_cli(run).status, 0) << option;
    EXPECT_EQ(file_mode(work / "priv"), 0500) << option;
    EXPECT_EQ(file_mode(work / "priv/open"), 0555) << option;
    EXPECT_EQ(read_file(work / "priv/secret"), "secret\n") << option;
  }
}

// 50,000 links of the run's set about half the bits a link is known by;
// two links that stood before are still followed.
TEST(StoodLinks, AreNotTakenForTheRunsOwnAfterManyLinks) {
  std::vector<tar_entry> entries;
  entries.push_back(make_entry('5', "made/", "", 0755));
  for (int i = 0; i < 50000; ++i)
    entries.push_back(make_entry('2', "made/" + std::to_string(i), "", 0777, "target"));
  for (int i = 0; i < 200; ++i) {
    entries.push_back(make_entry('0', "lib/a" + std::to_string(i) + "/f", "l\n", 0644));
    entries.push_back(make_entry('0', "pre/b" + std::to_string(i) + "/f", "p\n", 0644));
  }
  const std::string archive = gzip_member(tar_archive(entries));
  for (extraction_threads threads : {extraction_threads::one, extraction_threads::two}) {
    const std::string label = threads == extraction_threads::one ? "one thread" : "two threads";
    temp_dir work;
    ASSERT_EQ(shell("cd '" + work.path() +
                    "' && mkdir -p usr/lib real && ln -s usr/lib lib && ln -s real pre"),
              0);
    // Older than anything the run makes, by the file system's coarse clock.
    usleep(50000);
    forced_run run;
    run.args = {"-p"};
    run.input = archive;
    run.cwd = work.path();
    run.threads = threads;
    const cli_result r = run_forced(run);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.err.substr(0, 300), "") << label;
    int made = 0;
    for (int i = 0; i < 200; ++i) {
      made += path_exists(work / ("usr/lib/a" + std::to_string(i) + "/f"));
      made += path_exists(work / ("real/b" + std::to_string(i) + "/f"));
    }
    EXPECT_EQ(made, 400) << label;
  }
}

}  // namespace
