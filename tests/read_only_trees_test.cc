// Read-only trees extracted by an ordinary user, where held-back directory
// modes decide what can be made: trees deeper than the descriptors a low
// limit allows, and archives listed breadth-first that come back to
// directories whose modes were already applied. Each run is a child that
// sets its descriptor limit, its umask to 0 (so that modes come out as
// stored) and, under root, drops to nobody; the tests skip when that cannot
// be done. Both thread paths run and must leave the same.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/cli_runner.h"
#include "support/forced_run.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/tree_description.h"

namespace {

const int switch_failed = forced_run_no_user;

struct observed {
  int status = -1;
  std::string out, err, tree;
};

// Each name with its permission bits and a file's contents. A directory is
// opened to its owner once its line is made, so that an ordinary user
// running the tests can look inside and remove it.
std::string as_left(const tree_item& item) {
  const std::string mode = octal_mode(item.info);
  if (!S_ISDIR(item.info.st_mode)) return item.path + " " + mode + " '" + read_file(item.name) + "'";
  chmod(item.name.c_str(), (item.info.st_mode & 07777) | 0700);
  return item.path + "/ " + mode;
}

// Runs vext on `archive` in a fresh directory as an ordinary user (nobody
// under root) with at most `descriptors` open files on the path `threads`.
// `prepare` runs as that user in the directory first. status is
// switch_failed when no ordinary user could be had.
observed run_as_user(const std::string& archive, extraction_threads threads, rlim_t descriptors,
                     void (*prepare)() = nullptr) {
  temp_dir here;  // where the run extracts
  const std::string work = here / "work";
  chmod(here.path().c_str(), 0755);
  mkdir(work.c_str(), 0755);
  observed seen;
  const user_ids user = ordinary_user();
  if (geteuid() == 0 && chown(work.c_str(), user.uid, user.gid) != 0) {
    seen.status = switch_failed;
    return seen;
  }
  forced_run run;
  run.input = archive;
  run.cwd = work;
  run.threads = threads;
  run.spare_descriptors = descriptors - 3;  // the limit counts the standard streams
  run.as_ordinary_user = true;
  run.umask = 0;
  run.prepare = prepare;
  const cli_result result = run_forced(run);
  if (result.status < 0) return seen;
  seen.status = result.status;
  seen.out = result.out;
  seen.err = result.err;
  seen.tree = describe_tree(work, as_left);
  // Deeper than a path reaches: removed here, once describe_tree opened it.
  EXPECT_EQ(shell("rm -rf '" + work + "'"), 0);
  return seen;
}

// Runs `archive` (gzip, so that either path can take it) on both paths and
// expects the same; returns the one-thread run.
observed run_both_ways(const std::string& archive, rlim_t descriptors, const std::string& label,
                       void (*prepare)() = nullptr) {
  const std::string input = gzip_member(archive);
  const observed one = run_as_user(input, extraction_threads::one, descriptors, prepare);
  if (one.status == switch_failed) return one;
  const observed two = run_as_user(input, extraction_threads::two, descriptors, prepare);
  EXPECT_EQ(one.status, two.status) << label;
  EXPECT_EQ(one.out, two.out) << label;
  EXPECT_EQ(one.err, two.err) << label;
  EXPECT_EQ(one.tree, two.tree) << label;
  return one;
}

tar_entry dir(const std::string& name, unsigned mode) {
  return make_entry('5', name, "", mode);
}

tar_entry file(const std::string& name, const std::string& data, unsigned mode = 0644) {
  return make_entry('0', name, data, mode);
}

// `e`, after a GNU long-name record when its name does not fit the header.
void add(std::vector<tar_entry>* entries, tar_entry e) {
  if (e.name.size() > 100) {
    entries->push_back(make_entry('L', "././@LongLink", e.name + std::string(1, '\0')));
    e.name = "placeholder";
  }
  entries->push_back(e);
}

// `levels` nested directories "d" of mode 0500, a file at the bottom, one
// written in the middle once the walk has left the levels below it, and a
// file outside; with the tree it should leave.
std::string deep_tree(int levels, std::string* expected) {
  std::vector<tar_entry> entries;
  std::string path, middle;
  for (int level = 1; level <= levels; ++level) {
    path += "d/";
    add(&entries, dir(path, 0500));
    *expected += path + " 500\n";
    if (level == levels / 2) middle = path;
  }
  add(&entries, file(path + "b", "b", 0400));
  add(&entries, file(middle + "m", "m", 0400));
  add(&entries, file("outside", "o"));
  *expected += path + "b 400 'b'\n" + middle + "m 400 'm'\n" + "outside 644 'o'\n";
  return tar_archive(entries);
}

// A tree deeper than the descriptors it may hold comes out whole, with its
// modes applied as the walk leaves each directory.
TEST(ReadOnlyTrees, DeeperThanTheDescriptorLimit) {
  const struct {
    const char* what;
    int levels;
  } trees[] = {
      {"100 levels", 100},
      {"as deep as a path goes", 2047},  // "d/" 2047 times and "b": 4,095 bytes
  };
  for (const auto& t : trees) {
    std::string expected;
    const std::string archive = deep_tree(t.levels, &expected);
    for (rlim_t descriptors : {16, 64}) {
      const std::string label = std::string(t.what) + ", " + std::to_string(descriptors);
      const observed seen = run_both_ways(archive, descriptors, label);
      if (seen.status == switch_failed) GTEST_SKIP() << "cannot switch to an ordinary user";
      EXPECT_EQ(seen.status, 0) << label;
      EXPECT_EQ(seen.err, "") << label;
      EXPECT_EQ(seen.tree, expected) << label;
    }
  }
}

// Directories stored without their owner's search or write bit and listed
// breadth-first, as some npm packages have them: the walk leaves each, sets
// its mode, and comes back to it. Each is opened up again for what goes
// inside and gets its mode back once the walk leaves it anew.
TEST(ReadOnlyTrees, BreadthFirstListingsComeBackToClosedDirectories) {
  const std::string archive = tar_archive({
      dir("a/", 0666), dir("a/b/", 0666), file("a/x", "x"),
      file("a/b/y", "y"),                 // a/b closed at a/x
      dir("a/c/", 0666), file("a/c/z", "z"),
      dir("a/b/c/", 0666),                // a/c closed here, a/b opened
      file("a/b/c/w", "w"),
      file("a/c/q", "q"),                 // a/b/c and a/b closed, a/c opened
      file("a/b/new/deeper/v", "v"),      // directories made inside a closed one
      dir("a/b/", 0666), file("a/b/again", "g"),  // listed again once closed
      dir("e/", 0555), file("f", "f"),
      file("e/g/h", "h"),                 // e lacks only its write bit
      dir("n/", 0), file("m", "m"), file("n/k", "k"),  // and its read bit too
      file("a/late", "l"),                // the top one, closed at e/
  });
  const observed seen = run_both_ways(archive, 16, "breadth-first");
  if (seen.status == switch_failed) GTEST_SKIP() << "cannot switch to an ordinary user";
  EXPECT_EQ(seen.status, 0);
  EXPECT_EQ(seen.err, "");
  EXPECT_EQ(seen.tree,
            "a/ 666\n"
            "a/b/ 666\n"
            "a/b/again 644 'g'\n"
            "a/b/c/ 666\n"
            "a/b/c/w 644 'w'\n"
            "a/b/new/ 755\n"
            "a/b/new/deeper/ 755\n"
            "a/b/new/deeper/v 644 'v'\n"
            "a/b/y 644 'y'\n"
            "a/c/ 666\n"
            "a/c/q 644 'q'\n"
            "a/c/z 644 'z'\n"
            "a/late 644 'l'\n"
            "a/x 644 'x'\n"
            "e/ 555\n"
            "e/g/ 755\n"
            "e/g/h 644 'h'\n"
            "f 644 'f'\n"
            "m 644 'm'\n"
            "n/ 0\n"
            "n/k 644 'k'\n");
}

// Only what the run itself closed is opened again: a read-only directory
// that was there before keeps what goes inside it out, as it always did.
TEST(ReadOnlyTrees, ADirectoryClosedBeforeTheRunStaysClosed) {
  const std::string archive = tar_archive(
      {dir("c/", 0555), file("z", "z"), file("ro/x", "x"), file("c/again", "a")});
  const observed seen = run_both_ways(archive, 16, "closed before", [] {
    mkdir("ro", 0555);
    usleep(100000);  // changed well before anything the run closes
  });
  if (seen.status == switch_failed) GTEST_SKIP() << "cannot switch to an ordinary user";
  EXPECT_EQ(seen.status, 0);
  EXPECT_EQ(seen.err,
            "vext: warning: ro/x: cannot create file\n"
            "vext: ro/x: cannot change mode to 644\n");
  EXPECT_EQ(seen.tree,
            "c/ 555\n"
            "c/again 644 'a'\n"
            "ro/ 555\n"
            "z 644 'z'\n");
}

}  // namespace
