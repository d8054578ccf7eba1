// Extraction into a directory that already holds things. Each case plants
// something (a link, a hard link, a directory, a FIFO, a device) in a fresh
// work directory that has a victim file and a victim directory beside it,
// extracts an archive with and without -l, and checks the victim, what the
// planted name became, the messages and the status. Then the modes of
// directories that would shut their owner out, extracted by an ordinary
// user, and the sticky bit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/cli_runner.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/tree_description.h"

namespace {

tar_entry entry(char typeflag, const std::string& name, unsigned mode,
                const std::string& data = "") {
  tar_entry e = tar_file(name, data, typeflag);
  e.mode = mode;
  return e;
}

tar_entry file(const std::string& name, const std::string& data, unsigned mode = 0600) {
  return entry('0', name, mode, data);
}

tar_entry dir(const std::string& name, unsigned mode = 0700) { return entry('5', name, mode); }

std::string octal(unsigned value) {
  char text[16];
  snprintf(text, sizeof text, "%o", value);
  return text;
}

// What stands at `path`, without following it.
std::string describe(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return "absent";
  const std::string mode = octal(info.st_mode & 07777);
  if (S_ISLNK(info.st_mode)) {
    return "link to " + link_target(path);
  }
  if (S_ISDIR(info.st_mode)) return "dir " + mode;
  if (S_ISFIFO(info.st_mode)) return "fifo";
  if (S_ISCHR(info.st_mode)) return "device";
  if (!S_ISREG(info.st_mode)) return "other";
  std::string text = "file " + mode + " '" + read_file(path) + "'";
  if (info.st_nlink > 1) text += " links " + std::to_string(info.st_nlink);
  return text;
}

// An item below a tree's root as "path: description".
std::string described(const tree_item& item) { return item.path + ": " + describe(item.name); }

// A work directory to extract in, with outside/ beside it holding the victims:
// a file of mode 0640 and a directory of mode 0750.
struct scene {
  temp_dir root;
  std::string work = root / "work";
  std::string outside = root / "outside";
  scene() {
    mkdir(work.c_str(), 0755);
    mkdir(outside.c_str(), 0755);
    write_file(outside + "/victim", "victim");
    chmod((outside + "/victim").c_str(), 0640);
    mkdir((outside + "/vdir").c_str(), 0750);
    chmod((outside + "/vdir").c_str(), 0750);
  }
  // Runs `commands` in the work directory, with $OUT naming outside/.
  int plant(const std::string& commands) const {
    return shell("cd '" + work + "' && OUT='" + outside + "' && " + commands);
  }
};

const char untouched_outside[] = "vdir: dir 750\nvictim: file 640 'victim'\n";

enum class modes { both, plain, local };

struct planted_case {
  const char* label;
  std::string plant;  // shell commands run in work/ first; $OUT is outside/
  std::vector<tar_entry> entries;
  modes run_in;  // plain: without -l only; local: with -l only
  int status;
  std::string err;
  std::string work;     // describe_tree of work/ afterwards, "after" left out
  std::string outside;  // describe_tree of outside/ afterwards
};

// Link targets in the expected descriptions are written with $OUT; put the
// real path in before comparing.
std::string with_outside(std::string text, const std::string& outside) {
  for (size_t at; (at = text.find("$OUT")) != std::string::npos;) text.replace(at, 4, outside);
  return text;
}

void run_cases(const std::vector<planted_case>& cases) {
  for (const planted_case& c : cases) {
    for (bool local : {false, true}) {
      if ((c.run_in == modes::plain && local) || (c.run_in == modes::local && !local)) continue;
      const std::string label = std::string(c.label) + (local ? " (-l)" : " (no -l)");
      scene s;
      ASSERT_EQ(s.plant(c.plant), 0) << label;
      std::vector<tar_entry> entries = c.entries;
      entries.push_back(file("after", "a"));
      cli_result r = run_vext_in(s.work, local ? std::vector<std::string>{"-l"}
                                               : std::vector<std::string>{},
                                 tar_archive(entries));
      EXPECT_EQ(r.status, c.status) << label;
      EXPECT_EQ(r.err, c.err) << label;
      EXPECT_EQ(describe_tree(s.outside, described), c.outside) << label;
      std::string work = describe_tree(s.work, described);
      const std::string after = "after: file 600 'a'\n";
      if (c.status == 0) {
        EXPECT_NE(work.find(after), std::string::npos) << label << ": the run goes on";
        if (work.find(after) != std::string::npos) work.erase(work.find(after), after.size());
      }
      EXPECT_EQ(work, with_outside(c.work, s.outside)) << label;
    }
  }
}

TEST(PlantedThings, AtARegularFilesName) {
  run_cases({
      {"a link to a file outside is replaced, not written through", "ln -s \"$OUT/victim\" f",
       {file("f", "new", 0604)}, modes::both, 0, "", "f: file 604 'new'\n", untouched_outside},
      {"a dangling link is replaced, nothing made where it points", "ln -s \"$OUT/new\" f",
       {file("f", "new")}, modes::both, 0, "", "f: file 600 'new'\n", untouched_outside},
      {"a hard link to a file outside: a new file, the other keeps content and mode",
       "ln \"$OUT/victim\" f", {file("f", "new", 0666)}, modes::both, 0, "",
       "f: file 666 'new'\n", untouched_outside},
      {"a hard link inside: the other name keeps the old content", "echo old > g && ln g f",
       {file("f", "new")}, modes::both, 0, "", "f: file 600 'new'\ng: file 644 'old\n'\n",
       untouched_outside},
      {"a link in the way of a file deeper down", "mkdir d && ln -s \"$OUT/victim\" d/f",
       {file("d/f", "new")}, modes::both, 0, "", "d: dir 755\nd/f: file 600 'new'\n",
       untouched_outside},
      {"a directory: no file, and the directory's mode stays", "mkdir -m 0710 f",
       {file("f", "new", 0600)}, modes::both, 0,
       "vext: warning: f: cannot create file\nvext: f: cannot change mode to 600\n",
       "f: dir 710\n", untouched_outside},
      {"'.' names the current directory: refused, its mode stays", "chmod 0751 .",
       {file(".", "new", 0600)}, modes::both, 0,
       "vext: warning: .: cannot create file\nvext: .: cannot change mode to 600\n", "",
       untouched_outside},
      {"'k/.' names k: refused, k's mode stays", "mkdir -m 0710 k", {file("k/.", "new", 0600)},
       modes::both, 0,
       "vext: warning: k/.: cannot create file\nvext: k/.: cannot change mode to 600\n",
       "k: dir 710\n", untouched_outside},
  });
}

// The content seen through a descriptor held on `path` from before the run.
std::string content_through(int fd) {
  std::string bytes;
  char buffer[256];
  for (ssize_t got; (got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0;)
    bytes.append(buffer, static_cast<size_t>(got));
  return bytes;
}

// Even a file of this user's with one link is replaced, not rewritten: by
// the time it was opened it could be another one (race_test.cc).
TEST(PlantedThings, ARegularFileWithOneLinkIsReplacedNotRewritten) {
  scene s;
  ASSERT_EQ(s.plant("printf 'old and longer' > f && chmod 0640 f"), 0);
  const int held = open((s.work + "/f").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  cli_result r = run_vext_in(s.work, {}, tar_archive({file("f", "new", 0604)}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(content_through(held), "old and longer") << "the old file, untouched";
  struct stat old_file;
  ASSERT_EQ(fstat(held, &old_file), 0);
  EXPECT_EQ(old_file.st_mode & 07777, 0640u);
  close(held);
  EXPECT_EQ(describe(s.work + "/f"), "file 604 'new'");
}

// Root extracting where another user can write: a file that user planted
// does not receive the archive's data, which goes to a new file of root's.
TEST(PlantedThings, AnotherUsersFileIsReplacedNotRewritten) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  scene s;
  ASSERT_EQ(s.plant("echo planted > f && chown 65534:65534 f"), 0);
  // As the user who planted it could, keep it open.
  const int held = open((s.work + "/f").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  cli_result r = run_vext_in(s.work, {}, tar_archive({file("f", "secret", 0600)}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(content_through(held), "planted\n");
  close(held);
  struct stat after;
  ASSERT_EQ(lstat((s.work + "/f").c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(describe(s.work + "/f"), "file 600 'secret'");
}

TEST(PlantedThings, AtADirectoryEntrysName) {
  const std::string kept = "vext: d: cannot change mode to 700\n";
  run_cases({
      {"a link to a directory outside is left; nothing chmodded through it",
       "ln -s \"$OUT/vdir\" d", {dir("d", 0700)}, modes::both, 0, kept,
       "d: link to $OUT/vdir\n", untouched_outside},
      {"a link to a file outside is left; the file keeps its mode", "ln -s \"$OUT/victim\" d",
       {dir("d", 0700)}, modes::both, 0, kept, "d: link to $OUT/victim\n", untouched_outside},
      {"a dangling link is left; nothing is made where it points", "ln -s \"$OUT/new\" d",
       {dir("d", 0700)}, modes::both, 0, kept, "d: link to $OUT/new\n", untouched_outside},
      {"the same with a trailing '/'", "ln -s \"$OUT/vdir\" d", {dir("d/", 0700)}, modes::both,
       0, kept, "d: link to $OUT/vdir\n", untouched_outside},
      {"a regular file is left with its mode", "echo f > d && chmod 0640 d", {dir("d", 0700)},
       modes::both, 0, kept, "d: file 640 'f\n'\n", untouched_outside},
      {"an existing directory gets the mode", "mkdir -m 0755 d", {dir("d", 0700)},
       modes::both, 0, "", "d: dir 700\n", untouched_outside},
  });
}

// Without -l a directory part follows links, as GNU tar does; with -l an
// entry whose directory part passes through a link is refused, whatever the
// link points to, and the entries after it are read as usual.
TEST(PlantedThings, LinksInTheDirectoryPart) {
  const std::string written_outside = "vdir: dir 750\nvdir/x: file 600 'x'\nvictim: file 640 'victim'\n";
  run_cases({
      {"a file through a link to a directory outside", "ln -s \"$OUT/vdir\" d",
       {file("d/x", "x")}, modes::plain, 0, "", "d: link to $OUT/vdir\n", written_outside},
      {"refused under -l", "ln -s \"$OUT/vdir\" d", {file("d/x", "x")}, modes::local, 0,
       "vext: d/x: non-local path rejected\n", "d: link to $OUT/vdir\n", untouched_outside},
      {"a deeper link, with data to skip", "mkdir a && ln -s \"$OUT/vdir\" a/d",
       {file("a/d/x", std::string(1500, 'x'))}, modes::local, 0,
       "vext: a/d/x: non-local path rejected\n", "a: dir 755\na/d: link to $OUT/vdir\n",
       untouched_outside},
      {"directories below a link are not made", "ln -s \"$OUT/vdir\" d",
       {file("d/new/x", "x"), dir("d/sub")}, modes::local, 0,
       "vext: d/new/x: non-local path rejected\nvext: d/sub: non-local path rejected\n",
       "d: link to $OUT/vdir\n", untouched_outside},
      {"a directory entry below a link, without -l", "ln -s \"$OUT/vdir\" d", {dir("d/sub")},
       modes::plain, 0, "", "d: link to $OUT/vdir\n",
       "vdir: dir 750\nvdir/sub: dir 700\nvictim: file 640 'victim'\n"},
      {"a link to a directory inside is refused as well", "mkdir real && ln -s real in",
       {file("in/x", "x")}, modes::local, 0, "vext: in/x: non-local path rejected\n",
       "in: link to real\nreal: dir 755\n", untouched_outside},
      {"ignored types are refused the same way", "ln -s \"$OUT/vdir\" d",
       {entry('2', "d/l", 0777)}, modes::local, 0, "vext: d/l: non-local path rejected\n",
       "d: link to $OUT/vdir\n", untouched_outside},
      {"a dangling link as a directory: cannot be made, without -l",
       "ln -s \"$OUT/new\" d", {file("d/x", "x")}, modes::plain, 1,
       "vext: d: cannot create directory\n", "d: link to $OUT/new\n", untouched_outside},
      {"a dangling link as a directory, under -l", "ln -s \"$OUT/new\" d", {file("d/x", "x")},
       modes::local, 0, "vext: d/x: non-local path rejected\n", "d: link to $OUT/new\n",
       untouched_outside},
  });
}

}  // namespace

namespace {

// A FIFO at a file's name is replaced without being opened for writing: no
// reader is needed and none is fed. Without one, an open that waits would
// never end; the run has a time limit so that such a fault fails the test.
TEST(PlantedThings, AFifoIsReplacedWithoutBlockingOrFeedingAReader) {
  if (!have_tool("timeout")) GTEST_SKIP() << "timeout not installed";
  for (bool with_reader : {false, true}) {
    const std::string label = with_reader ? "a reader waits" : "no reader";
    scene s;
    ASSERT_EQ(s.plant("mkfifo f"), 0) << label;
    int reader = -1;
    if (with_reader) reader = open((s.work + "/f").c_str(), O_RDONLY | O_NONBLOCK);
    write_file(s.root / "input", tar_archive({file("f", "data"), file("after", "a")}));
    const std::string flags = cli_adds_no_translation() ? " -n" : "";
    int status = shell("cd '" + s.work + "' && timeout 20 '" + vext_binary() + "'" + flags +
                       " < '" + (s.root / "input") + "' 2> '" + (s.root / "err") + "'");
    EXPECT_EQ(status, 0) << label << (status == 124 ? ": the open blocked" : "");
    EXPECT_EQ(read_file(s.root / "err"), "") << label;
    EXPECT_EQ(describe_tree(s.work, described), "after: file 600 'a'\nf: file 600 'data'\n") << label;
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << "the reader was fed";
      close(reader);
    }
  }
}

TEST(PlantedThings, ADeviceIsReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  scene s;
  // The null device's numbers: a write to it would be harmless and lost.
  ASSERT_EQ(mknod((s.work + "/f").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  cli_result r = run_vext_in(s.work, {}, tar_archive({file("f", "data")}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(describe(s.work + "/f"), "file 600 'data'");
}

// Runs vext in `cwd` as an ordinary user: as itself when the tests do not
// run as root, else as nobody, with the umask `mask`. *switched tells
// whether a user could be had.
cli_result run_as_ordinary_user(const std::string& cwd, const std::vector<std::string>& args,
                                const std::string& input, bool* switched,
                                mode_t mask = 022) {
  const user_ids user = ordinary_user();
  if (geteuid() == 0 && chown(cwd.c_str(), user.uid, user.gid) != 0) {
    *switched = false;
    return {};
  }
  cli_run run = vext_run(cwd, args, input);
  run.as_ordinary_user = true;
  run.umask = static_cast<int>(mask);
  run.unwrapped = true;
  cli_result result = run_cli(run);
  *switched = result.status != cli_no_user;
  return result;
}

// A work directory that an ordinary user can reach.
struct user_scene {
  temp_dir root;
  std::string work = root / "work";
  user_scene() {
    chmod(root.path().c_str(), 0755);
    mkdir(work.c_str(), 0755);
  }
};

// Checks each item in order, parents first, and opens every directory to
// its owner afterwards, so that what is below can be looked at by any user.
void expect_items(const std::string& root,
                  const std::vector<std::pair<std::string, std::string>>& items) {
  for (const auto& item : items) {
    const std::string path = root + "/" + item.first;
    EXPECT_EQ(describe(path), item.second) << item.first;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      chmod(path.c_str(), (info.st_mode & 07777) | 0700);
  }
}

// Read-only trees (module caches, vendored sources) come out whole: a
// directory whose mode would shut its owner out gets it once the walk has
// left it, or at the end.
TEST(OrdinaryUser, ReadOnlyTreeComesOutWhole) {
  user_scene s;
  bool switched = true;
  cli_result r = run_as_ordinary_user(
      s.work, {},
      tar_archive({dir("mod/", 0555), dir("mod/a/", 0555), file("mod/a/f", "f", 0444),
                   dir("mod/a/deep/", 0500), file("mod/a/deep/g", "g", 0400),
                   dir("mod/b/", 0555), file("mod/b/h", "h", 0444), dir("locked", 0),
                   file("locked/x", "x", 0600), dir("sticky/", 01777), file("sticky/s", "s"),
                   dir("plain/", 0750), file("plain/p", "p")}),
      &switched);
  if (!switched) GTEST_SKIP() << "cannot switch to an ordinary user";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expect_items(s.work, {{"mod", "dir 555"},
                        {"mod/a", "dir 555"},
                        {"mod/a/f", "file 444 'f'"},
                        {"mod/a/deep", "dir 500"},
                        {"mod/a/deep/g", "file 400 'g'"},
                        {"mod/b", "dir 555"},
                        {"mod/b/h", "file 444 'h'"},
                        {"locked", "dir 0"},
                        {"locked/x", "file 600 'x'"},
                        {"sticky", "dir 1755"},  // less the umask, 022
                        {"sticky/s", "file 600 's'"},
                        {"plain", "dir 750"},
                        {"plain/p", "file 600 'p'"}});
}

TEST(OrdinaryUser, HeldBackModeIsAppliedWhenTheWalkLeavesTheDirectory) {
  // ro's mode is applied at "elsewhere"; the late entry opens it up again
  // and it gets its mode back after. An entry inside a held-back directory
  // at the end is made before it.
  user_scene s;
  bool switched = true;
  cli_result r = run_as_ordinary_user(
      s.work, {"-v"},
      tar_archive({dir("ro", 0555), file("ro/f", "f"), file("elsewhere", "e"),
                   file("ro/late", "l"), dir("last", 0500), file("last/in", "i")}),
      &switched);
  if (!switched) GTEST_SKIP() << "cannot switch to an ordinary user";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ro\nro/f\nelsewhere\nro/late\nlast\nlast/in\n");
  EXPECT_EQ(r.err, "6 files, 11 blocks\n");
  expect_items(s.work, {{"ro", "dir 555"},
                        {"ro/f", "file 600 'f'"},
                        {"ro/late", "file 600 'l'"},
                        {"elsewhere", "file 600 'e'"},
                        {"last", "dir 500"},
                        {"last/in", "file 600 'i'"}});
}

// An ordinary user gets the archive's bits less the umask, as any new file
// would, so that an archive from elsewhere leaves nothing writable by
// others that the mask forbids; the sticky bit stays, a held-back mode is
// masked too, and a mode that cannot be set is named as the archive gave it.
TEST(OrdinaryUser, TheUmaskMasksTheArchivesBits) {
  const struct {
    mode_t mask;
    std::vector<std::pair<std::string, std::string>> items;
  } cases[] = {
      {022,
       {{"open", "file 644 'o'"},
        {"exec", "file 755 'x'"},
        {"private", "file 600 'p'"},
        {"shared", "dir 755"},
        {"sticky", "dir 1755"},
        {"ro", "dir 555"},
        {"ro/f", "file 644 'f'"},
        {"taken", "dir 755"}}},
      {077,
       {{"open", "file 600 'o'"},
        {"exec", "file 700 'x'"},
        {"private", "file 600 'p'"},
        {"shared", "dir 700"},
        {"sticky", "dir 1700"},
        {"ro", "dir 500"},
        {"ro/f", "file 600 'f'"},
        {"taken", "dir 755"}}},
  };
  for (const auto& c : cases) {
    user_scene s;
    ASSERT_EQ(mkdir((s.work + "/taken").c_str(), 0755), 0);
    chmod((s.work + "/taken").c_str(), 0755);
    bool switched = true;
    cli_result r = run_as_ordinary_user(
        s.work, {},
        tar_archive({file("open", "o", 0666), file("exec", "x", 0777), file("private", "p", 0600),
                     dir("shared", 0777), dir("sticky", 01777), dir("ro", 0575),
                     file("ro/f", "f", 0666), file("taken", "t", 0666)}),
        &switched, c.mask);
    if (!switched) GTEST_SKIP() << "cannot switch to an ordinary user";
    EXPECT_EQ(r.status, 0) << octal(c.mask);
    EXPECT_EQ(r.err,
              "vext: warning: taken: cannot create file\n"
              "vext: taken: cannot change mode to 666\n")
        << octal(c.mask);
    expect_items(s.work, c.items);
  }
}

}  // namespace
