// Files and directories that cannot be made because the machine failed (no
// inodes left, a read-only file system, no descriptors) end the run with
// status 1 and the reason, on both thread paths alike; causes that are the
// entry's own stay warnings (extract_test.cc, safe_extract_test.cc). The
// file systems are small tmpfs mounts, skipped where nothing can be
// mounted; descriptors run out under RLIMIT_NOFILE, which needs no mount.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/forced_run.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

// Every test below runs each of its cases once per value and holds both runs to the same
// expectations, so a path that behaves differently fails under its own label.
const extraction_threads both_paths[] = {extraction_threads::one, extraction_threads::two};

std::string label_for(const std::string& what, extraction_threads threads) {
  return what + (threads == extraction_threads::one ? ", one thread" : ", two threads");
}

// A tmpfs at `point`, unmounted when the object goes.
class tmpfs_mount {
 public:
  // A failed mount is only recorded, so that the test can skip. The mkdir result is not checked
  // because the mount fails anyway without a directory there. The tests print errno straight after
  // construction, so nothing that may change it should follow the mount call.
  tmpfs_mount(const std::string& point, const std::string& options) : point_(point) {
    mkdir(point.c_str(), 0755);
    mounted_ = mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~tmpfs_mount() {
    // MNT_DETACH takes the mount out of the tree at once, even if something still holds a file
    // open in it; a plain unmount would fail as busy.
    if (mounted_) umount2(point_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same point a second time.
  tmpfs_mount(const tmpfs_mount&) = delete;
  tmpfs_mount& operator=(const tmpfs_mount&) = delete;

  bool mounted() const { return mounted_; }
  // Remounting changes the flags of the mount in place, so files written before the call stay and
  // can still be read.
  bool make_read_only() {
    return mount("tmpfs", point_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string point_;
  bool mounted_;
};

// Only the descriptor test passes a limit; the tests on mounts leave the default.
cli_result extract_in(const std::string& cwd, const std::vector<tar_entry>& entries,
                      extraction_threads threads, rlim_t spare_descriptors = RLIM_INFINITY) {
  forced_run run;
  run.input = gzip_member(tar_archive(entries));
  run.cwd = cwd;
  run.threads = threads;
  run.spare_descriptors = spare_descriptors;
  return run_forced(run);
}

// Names run from prefix0 to prefix9. The single digit matters to NoInodesLeft, which searches the
// listing for each name as a substring: with an eleventh entry, "e1" would also be found in "e10".
std::vector<tar_entry> ten(const std::string& prefix, char type) {
  std::vector<tar_entry> entries;
  for (int i = 0; i < 10; ++i)
    entries.push_back(make_entry(type, prefix + std::to_string(i), type == '0' ? "data" : ""));
  return entries;
}

// Extracts `entries`, then a file "after", with `args` on both paths, each
// time on a fresh read-only tmpfs holding one file "old": the run ends with
// status 1 and `err`, and the disk is as it was. Skips where nothing can be
// mounted.
void expect_read_only_disk_refuses(const std::string& what, const std::vector<std::string>& args,
                                   std::vector<tar_entry> entries, const std::string& err) {
  entries.push_back(make_entry('0', "after", "a"));
  for (extraction_threads threads : both_paths) {
    const std::string label = label_for(what, threads);
    temp_dir root;
    tmpfs_mount disk(root / "disk", "size=1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);
    write_file(root / "disk/old", "old");
    ASSERT_TRUE(disk.make_read_only()) << strerror(errno);
    forced_run run;
    run.args = args;
    run.input = gzip_member(tar_archive(entries));
    run.cwd = root / "disk";
    run.threads = threads;
    const cli_result r = run_forced(run);
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.err, err) << label;
    EXPECT_EQ(list_tree(root / "disk"), "old\n") << label;
    EXPECT_EQ(read_file(root / "disk/old"), "old") << label;
  }
}

// With no inode left, the first file or directory that cannot be made ends
// the run; the ones before it are there.
TEST(MachineFailures, NoInodesLeft) {
  const struct {
    const char* what;
    char type;
    const char* message;
  } cases[] = {
      {"files", '0', "cannot create file"},
      {"directories", '5', "cannot create directory"},
  };
  for (const auto& c : cases) {
    for (extraction_threads threads : both_paths) {
      const std::string label = label_for(c.what, threads);
      temp_dir root;
      // Six inodes are too few for ten entries, while 1 MB is ample for their few bytes, so inodes
      // run out first. Declared after root, the mount is destroyed before it.
      tmpfs_mount disk(root / "disk", "size=1m,nr_inodes=6");
      if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);
      std::vector<tar_entry> entries = ten("e", c.type);
      const cli_result r = extract_in(root / "disk", entries, threads);
      const std::string tree = list_tree(root / "disk");
      // The number of entries that fit is read from the tree, not fixed here. If e0 to e4 are
      // there, made stops at 5 and the message must name e5.
      int made = 0;
      while (made < 10 && tree.find("e" + std::to_string(made)) != std::string::npos) ++made;
      // These bounds keep the case meaningful: at least one entry came before the failure, and at
      // least one could not be made.
      ASSERT_GT(made, 0) << label;
      ASSERT_LT(made, 10) << label;
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.err, "vext: e" + std::to_string(made) + ": " + c.message + ": " +
                           strerror(ENOSPC) + "\n")
          << label;
      EXPECT_EQ(r.out, "") << label;
    }
  }
}

TEST(MachineFailures, ReadOnlyFileSystem) {
  const std::string reason = strerror(EROFS);
  const struct {
    const char* what;
    std::vector<tar_entry> entries;
    std::string err;
  } cases[] = {
      {"a new file", {make_entry('0', "new", "data")}, "vext: new: cannot create file: " + reason + "\n"},
      {"a file where one stands", {make_entry('0', "old", "data")},
       "vext: old: cannot create file: " + reason + "\n"},
      {"a directory entry", {make_entry('5', "d/")},
       "vext: d: cannot create directory: " + reason + "\n"},
      {"a missing parent", {make_entry('0', "p/q/f", "data")},
       "vext: p: cannot create directory: " + reason + "\n"},
  };
  for (const auto& c : cases) {
    expect_read_only_disk_refuses(c.what, {}, c.entries, c.err);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  }
}

// The run is given `spare` descriptors beyond its standard streams.
TEST(MachineFailures, NoDescriptorsLeft) {
  const std::string reason = strerror(EMFILE);
  const struct {
    const char* what;
    rlim_t spare;
    std::vector<tar_entry> entries;
    std::string err;
    // What is left in the directory afterwards. It can include the very entry named in the error:
    // with mode 01777, d is made first and the run fails on setting its mode.
    std::string tree;
  } cases[] = {
      {"a file, its directory holding the last descriptor", 1,
       {make_entry('0', "first", "1"), make_entry('5', "d/", "", 0755),
        make_entry('0', "d/f", "data")},
       "vext: d/f: cannot create file: " + reason + "\n", "d/\nfirst\n"},
      {"a parent directory", 0, {make_entry('0', "d/f", "data")},
       "vext: d: cannot create directory: " + reason + "\n", ""},
      // The sticky bit is set through a descriptor, never at mkdir.
      {"a directory whose mode needs a descriptor", 0, {make_entry('5', "d/", "", 01777)},
       "vext: d: cannot create directory: " + reason + "\n", "d/\n"},
      {"a directory made with its mode at once, then a file", 0,
       {make_entry('5', "d/", "", 0700)}, "vext: after: cannot create file: " + reason + "\n",
       "d/\n"},
  };
  for (const auto& c : cases) {
    for (extraction_threads threads : both_paths) {
      const std::string label = label_for(c.what, threads);
      temp_dir work;
      std::vector<tar_entry> entries = c.entries;
      // In the last case this is the entry that fails, since d needs no descriptor; in the others
      // the run must end before reaching it.
      entries.push_back(make_entry('0', "after", "a"));
      const cli_result r = extract_in(work.path(), entries, threads, c.spare);
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.err, c.err) << label;
      EXPECT_EQ(list_tree(work.path()), c.tree) << label;
    }
  }
}

// With -p, links and special files that the machine cannot make end the
// run as files do.
TEST(MachineFailures, LinksAndSpecialFilesWithPreserve) {
  const std::string reason = strerror(EROFS);
  const struct {
    const char* what;
    tar_entry entry;
    std::string err;
  } cases[] = {
      {"a symbolic link", make_entry('2', "l", "", 0777, "old"),
       "vext: l: cannot create link: " + reason + "\n"},
      {"a hard link", make_entry('1', "h", "", 0644, "old"),
       "vext: h: cannot create link: " + reason + "\n"},
      {"a FIFO", make_entry('6', "p", "", 0644),
       "vext: p: cannot create special file: " + reason + "\n"},
  };
  for (const auto& c : cases) {
    expect_read_only_disk_refuses(c.what, {"-p"}, {c.entry}, c.err);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
