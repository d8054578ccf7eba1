// Finding an entry's directory in-process, both ways the tree can take under
// -l: openat2 in one call, and the walk one component at a time that runs
// where the kernel lacks it. Both must give the same place, refuse the same
// links and make the same directories; without -l links are followed. Then
// held-back modes past the descriptors the tree holds.
#include "disk/output_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/memory_stream.h"
#include "support/temp_dir.h"
#include "support/wired_run.h"

namespace {

const char* status_name(place_status status) {
  switch (status) {
    case place_status::found: return "found";
    case place_status::rejected: return "rejected";
    case place_status::unavailable: return "unavailable";
    case place_status::failed: return "failed";
    case place_status::through_made_link: return "through_made_link";
  }
  return "?";
}

// Runs in a fresh directory holding real/, a link in -> real, a link out ->
// the victim directory beside it, a dangling link gone, and a file f.
class OutputTreeTest : public ::testing::Test {
 protected:
  OutputTreeTest() {
    previous = open(".", O_RDONLY | O_DIRECTORY);
    work = root / "work";
    victim = root / "victim";
    mkdir(work.c_str(), 0755);
    mkdir(victim.c_str(), 0755);
    if (chdir(work.c_str()) != 0) ADD_FAILURE() << "chdir";
    mkdir("real", 0755);
    mkdir("real/sub", 0755);
    symlink("real", "in");
    symlink(victim.c_str(), "out");
    symlink("gone", "dangling");
    write_file("f", "");
    run.output.err = err.get();
  }
  ~OutputTreeTest() override {
    if (fchdir(previous) != 0) ADD_FAILURE() << "fchdir";
    close(previous);
  }
  temp_dir root;
  std::string work, victim;
  int previous;
  output_stream err;
  wired_run run;
};

TEST_F(OutputTreeTest, BothWaysUnderLocalOnlyAgree) {
  struct {
    const char* path;
    place_status status;
    const char* name;
    std::string err;
  } cases[] = {
      {"top", place_status::found, "top", ""},
      {"real/x", place_status::found, "x", ""},
      {"real/sub/x", place_status::found, "x", ""},
      {"./real//sub/x", place_status::found, "x", ""},
      {"real/sub/", place_status::found, "sub", ""},
      {"new/deeper/x", place_status::found, "x", ""},
      {"in/x", place_status::rejected, nullptr, ""},
      {"out/x", place_status::rejected, nullptr, ""},
      {"real/../out/x", place_status::rejected, nullptr, ""},
      {"dangling/x", place_status::rejected, nullptr, ""},
      {"out/new/x", place_status::rejected, nullptr, ""},
      {"f/x", place_status::unavailable, nullptr, ""},
      {"f//x", place_status::unavailable, nullptr, ""},
      {"f/./x", place_status::unavailable, nullptr, ""},
      {"real/./x", place_status::found, "x", ""},
      {"f/new/x", place_status::failed, nullptr, "vext: f/new: cannot create directory\n"},
  };
  for (bool openat2_first : {true, false}) {
    output_tree tree;
    open_output_tree(&tree, true, false);
    tree.try_openat2 = openat2_first;
    for (const auto& c : cases) {
      const std::string label = std::string(c.path) + (openat2_first ? " openat2" : " walk");
      const size_t seen = err.contents().size();
      place where = find_place(run.output, &tree, c.path);
      EXPECT_STREQ(status_name(where.status), status_name(c.status)) << label;
      EXPECT_EQ(err.contents().substr(seen), c.err) << label;
      if (c.status == place_status::found && where.status == place_status::found) {
        EXPECT_STREQ(where.name, c.name) << label;
        // The descriptor is that of the directory the path names.
        const std::string path = c.path;
        const size_t slash = path.find_last_of('/', path.size() - 2);
        const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
        struct stat by_fd, by_path;
        EXPECT_EQ(fstatat(where.dir_fd, ".", &by_fd, 0), 0) << label;
        EXPECT_EQ(stat(dir.c_str(), &by_path), 0) << label;
        EXPECT_EQ(by_fd.st_ino, by_path.st_ino) << label;
      }
    }
    close_output_tree(run.output, &tree);
    EXPECT_EQ(list_tree(victim), "") << "nothing made outside";
    EXPECT_TRUE(is_directory("new/deeper"));
    ASSERT_EQ(shell("rm -rf new"), 0);
  }
}

TEST_F(OutputTreeTest, WithoutLocalOnlyLinksAreFollowed) {
  output_tree tree;
  open_output_tree(&tree, false, false);
  for (const char* path : {"in/x", "out/new/x", "real/x"}) {
    place where = find_place(run.output, &tree, path);
    EXPECT_STREQ(status_name(where.status), "found") << path;
  }
  EXPECT_EQ(list_tree(victim), "new/\n");
  place where = find_place(run.output, &tree, "dangling/x");
  EXPECT_STREQ(status_name(where.status), "failed");
  EXPECT_EQ(err.contents(), "vext: dangling: cannot create directory\n");
  close_output_tree(run.output, &tree);
}

TEST_F(OutputTreeTest, TheLatestDirectoryIsNotLookedUpAgain) {
  output_tree tree;
  open_output_tree(&tree, true, false);
  place first = find_place(run.output, &tree, "real/sub/a");
  ASSERT_STREQ(status_name(first.status), "found");
  // Swapped for a link after it was found: the kept descriptor still names
  // the directory that was checked, and nothing goes through the link.
  ASSERT_EQ(shell("mv real/sub real/was && ln -s '" + victim + "' real/sub"), 0);
  place second = find_place(run.output, &tree, "real/sub/b");
  EXPECT_EQ(second.dir_fd, first.dir_fd);
  place other = find_place(run.output, &tree, "real/x");
  EXPECT_STREQ(status_name(other.status), "found");
  place again = find_place(run.output, &tree, "real/sub/c");
  EXPECT_STREQ(status_name(again.status), "rejected") << "looked up afresh";
  close_output_tree(run.output, &tree);
}

// Beyond the descriptors the tree holds, a pending directory is opened
// again by name when its mode is set, from the nearest one held, and gets
// the mode only when it is still the directory that was held back.
TEST_F(OutputTreeTest, PendingModesBeyondTheHeldDescriptorsReachTheSameDirectories) {
  output_tree tree;
  open_output_tree(&tree, false, false);
  const int levels = tree.directories.max_held + 2;
  std::string path;
  for (int level = 0; level < levels; ++level) {
    path += "p/";
    place where = find_place(run.output, &tree, path.c_str());
    ASSERT_STREQ(status_name(where.status), "found") << path;
    ASSERT_TRUE(make_directory(run.output, &tree, where, path.c_str(), 0500).ok) << path;
  }
  // The outermost moves, the held ones with it; the innermost, held by
  // name only, is swapped for another directory.
  ASSERT_EQ(rename("p", "moved"), 0);
  const std::string innermost = "moved/" + path.substr(2, path.size() - 3);
  ASSERT_EQ(shell("mv " + innermost + " " + innermost + ".real && mkdir " + innermost), 0);
  close_output_tree(run.output, &tree);
  EXPECT_EQ(err.contents(), "vext: " + path.substr(0, path.size() - 1) +
                                ": cannot change mode to 500\n");
  std::string level_path = "moved";
  for (int level = 1; level < levels; ++level) {
    EXPECT_EQ(file_mode(level_path), 0500) << level_path;
    level_path += "/p";
  }
  EXPECT_EQ(file_mode(innermost), 0755) << "the stranger keeps its mode";
  EXPECT_EQ(file_mode(innermost + ".real"), 0700) << "out of reach by name: owner-only still";
}

// A directory made beside the pending ones settles them first, so that what
// is pending always holds the latest, even past the held descriptors.
TEST_F(OutputTreeTest, ADirectoryBesideThePendingOnesSettlesThemFirst) {
  output_tree tree;
  open_output_tree(&tree, false, false);
  std::string path;
  for (int level = 0; level <= tree.directories.max_held; ++level) {
    path += "p/";
    place where = find_place(run.output, &tree, path.c_str());
    ASSERT_TRUE(make_directory(run.output, &tree, where, path.c_str(), 0500).ok) << path;
  }
  // No leave_directories_for for "q/" first: make_directory's own.
  place beside = find_place(run.output, &tree, "q/");
  ASSERT_TRUE(make_directory(run.output, &tree, beside, "q/", 0500).ok);
  ASSERT_EQ(file_mode("p"), 0500) << "the walk has left p";
  close_output_tree(run.output, &tree);
  EXPECT_EQ(err.contents(), "");
  EXPECT_EQ(file_mode("q"), 0500);
  for (std::string level = "p"; level.size() < path.size(); level += "/p")
    EXPECT_EQ(file_mode(level), 0500) << level;
}

// A held directory without a descriptor is reached again one component at
// a time and never through a symbolic link, even one that leads to the very
// directory that was held.
TEST_F(OutputTreeTest, TheWayBackToAHeldDirectoryFollowsNoLink) {
  output_tree tree;
  open_output_tree(&tree, false, false);
  tree.directories.max_held = 1;
  std::string path;
  for (int level = 0; level < 4; ++level) {
    path += "p/";
    place where = find_place(run.output, &tree, path.c_str());
    ASSERT_TRUE(make_directory(run.output, &tree, where, path.c_str(), 0500).ok) << path;
  }
  ASSERT_EQ(shell("mv p/p/p p/p/q && ln -s q p/p/p"), 0);
  close_output_tree(run.output, &tree);
  EXPECT_EQ(err.contents(),
            "vext: p/p/p/p: cannot change mode to 500\n"
            "vext: p/p/p: cannot change mode to 500\n");
  EXPECT_EQ(file_mode("p/p/q/p"), 0700) << "held, owner-only, never reached";
  EXPECT_EQ(file_mode("p/p/q"), 0700);
  EXPECT_EQ(file_mode("p/p"), 0500);
  EXPECT_EQ(file_mode("p"), 0500);
}

}  // namespace
