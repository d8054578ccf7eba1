// The checks that tell the run's own objects from others: a directory just
// made is the run's only while it is a directory of the run's user that is
// still empty; a symbolic link is the run's only when its bit is set and it
// is no older than the run's first link; FIFOs and devices are made where
// no one else can reach them and leave nothing else behind.
#include "disk/made_links.h"
#include "disk/made_objects.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/forced_run.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

TEST(MadeDirectory, IsTheRunsOnlyWhileEmptyAndItsUsers) {
  temp_dir work;
  const int at = open(work.path().c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(at, 0);
  ASSERT_EQ(mkdirat(at, "empty", 0700), 0);
  ASSERT_EQ(mkdirat(at, "full", 0700), 0);
  write_file(work / "full/key", "key\n");
  ASSERT_EQ(mkdirat(at, "other", 0700), 0);
  ASSERT_EQ(symlinkat("empty", at, "link"), 0);
  write_file(work / "file", "");
  struct {
    const char* name;
    uid_t user;
    bool taken;
  } cases[] = {
      {"empty", geteuid(), true},
      {"full", geteuid(), false},      // another of the run's, already filled
      {"other", geteuid() + 1, false},  // someone else's
      {"link", geteuid(), false},       // never followed
      {"file", geteuid(), false},
      {"gone", geteuid(), false},
  };
  for (const auto& c : cases) {
    const int fd = open_made_directory(at, c.name, c.user);
    EXPECT_EQ(fd >= 0, c.taken) << c.name;
    if (fd >= 0) close(fd);
  }
  close(at);
}

struct stat link_info(ino_t inode, time_t changed) {
  struct stat info {};
  info.st_mode = S_IFLNK | 0777;
  info.st_dev = 1;
  info.st_ino = inode;
  info.st_ctim.tv_sec = changed;
  return info;
}

TEST(MadeLinks, AreTheRunsOnlyWhenNoOlderThanItsFirstLink) {
  made_links links;
  const struct stat first = link_info(5, 1000);
  remember_made_link(&links, &first);
  EXPECT_TRUE(is_made_link(links, link_info(5, 1000)));
  EXPECT_TRUE(is_made_link(links, link_info(5, 2000))) << "changed since: errs towards refusing";
  EXPECT_FALSE(is_made_link(links, link_info(5, 999))) << "stood before the run, same bit";
  EXPECT_FALSE(is_made_link(links, link_info(6, 2000))) << "no bit";
  // A link of the run's older than the first: the clock stepped back, and
  // the bit alone decides from then on.
  const struct stat stepped = link_info(7, 500);
  remember_made_link(&links, &stepped);
  EXPECT_TRUE(is_made_link(links, link_info(5, 999)));
  EXPECT_TRUE(is_made_link(links, link_info(7, 500)));
}

TEST(MadeLinks, OneThatCouldNotBeLookedAtMakesEveryLinkTheRuns) {
  made_links links;
  remember_made_link(&links, nullptr);
  EXPECT_TRUE(is_made_link(links, link_info(9, 1)));
}

TEST(MadeNodes, GetTheirModeAndLeaveNothingElseBehind) {
  std::vector<tar_entry> entries = {make_entry('5', "d/", "", 0755),
                                    make_entry('6', "d/fifo", "", 0640),
                                    make_entry('6', "d/fifo2", "", 04751)};
  if (geteuid() == 0) entries.push_back(make_entry('3', "d/null", "", 0620));
  const std::string archive = gzip_member(tar_archive(entries));
  for (extraction_threads threads : {extraction_threads::one, extraction_threads::two}) {
    temp_dir work;
    forced_run run;
    run.args = {"-p"};
    run.input = archive;
    run.cwd = work.path();
    run.threads = threads;
    const cli_result r = run_forced(run);
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.err.find("cannot create special file") != std::string::npos) continue;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_tree(work.path()),
              geteuid() == 0 ? "d/\nd/fifo\nd/fifo2\nd/null\n" : "d/\nd/fifo\nd/fifo2\n");
    EXPECT_EQ(file_mode(work / "d/fifo"), 0640);
    EXPECT_EQ(file_mode(work / "d/fifo2"), 04751);
    if (geteuid() == 0) {
      EXPECT_EQ(file_mode(work / "d/null"), 0620);
    }
  }
}

}  // namespace
