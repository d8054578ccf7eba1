// -p against GNU tar's -p: one feature tree (symbolic links of every kind,
// hard links across directories and in chains, a FIFO, times to the
// nanosecond and before 1970, and as root devices, other owners and
// set-user-ID files) written by each real writer on this machine, then
// extracted by `tar -xpzf` and by `vext -p` on both thread paths, as root
// and as an ordinary user, and compared name by name: type, link target,
// which names share an inode, mode, size, content, modification time and
// owner. A writer that is not installed skips its rows; the ordinary user
// rows skip where no user can be switched to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/cli_runner.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/tree_description.h"

namespace {

// Each name below `root` on a line: type, mode, owner, modification time to
// the nanosecond, and for a symbolic link its target, for a device its
// numbers, for a regular file its size and a hash of its bytes; names that
// share an inode name the first of them. The time of a directory in
// `untimed` is left out.
std::string describe(const std::string& root, const std::set<std::string>& untimed) {
  std::map<std::pair<dev_t, ino_t>, std::string> inodes;
  return describe_tree(root, [&](const tree_item& item) {
    const struct stat& st = item.info;
    char text[160];
    snprintf(text, sizeof text, " %04o %u:%u %lld.%09ld", static_cast<unsigned>(st.st_mode & 07777),
             static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
             static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    if (S_ISDIR(st.st_mode)) {
      std::string attributes = text;
      if (untimed.count(item.path) != 0) attributes.erase(attributes.rfind(' '));
      return item.path + "/" + attributes;
    }
    std::string line = item.path + text;
    if (S_ISLNK(st.st_mode)) {
      line += " link " + link_target(item.name);
    } else if (S_ISREG(st.st_mode)) {
      line += " file " + size_and_hash(read_file(item.name));
    } else if (S_ISFIFO(st.st_mode)) {
      line += " fifo";
    } else {
      line += std::string(S_ISCHR(st.st_mode) ? " char " : " block ") + std::to_string(st.st_rdev);
    }
    if (st.st_nlink > 1) {
      auto found = inodes.emplace(std::make_pair(st.st_dev, st.st_ino), item.path);
      if (!found.second) line += " same as " + found.first->second;
    }
    return line;
  });
}

enum class threads { one, two };

struct run_as {
  bool ordinary = false;  // as root: switch to nobody
  threads path = threads::two;
  rlim_t spare_descriptors = RLIM_INFINITY;  // beyond the standard streams
  bool root_only = false;  // in a user namespace that maps root alone: chown fails
};

bool write_text(const char* name, const char* text) {
  const int fd = open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t length = static_cast<ssize_t>(strlen(text));
  const bool written = write(fd, text, static_cast<size_t>(length)) == length;
  return close(fd) == 0 && written;
}

// Enters a user namespace of its own in which only the current user and
// group are mapped, to root: giving a file any other owner then fails.
bool map_root_only() {
  char uid_map[32], gid_map[32];
  snprintf(uid_map, sizeof uid_map, "0 %u 1", static_cast<unsigned>(geteuid()));
  snprintf(gid_map, sizeof gid_map, "0 %u 1", static_cast<unsigned>(getegid()));
  return unshare(CLONE_NEWUSER) == 0 && write_text("/proc/self/setgroups", "deny") &&
         write_text("/proc/self/uid_map", uid_map) && write_text("/proc/self/gid_map", gid_map);
}

// In the run's child: the namespace of map_root_only, or status
// cli_no_user.
void enter_root_only_namespace() {
  if (!map_root_only()) _exit(cli_no_user);
}

// vext with `args` in `cwd`, reading the file `input`, in a child that
// switches to an ordinary user when asked (status cli_no_user when it
// cannot) and is held to one CPU for the one-thread path.
cli_result run_child(const std::string& cwd, const std::vector<std::string>& args,
                     const std::string& input, const run_as& how) {
  cli_run run = vext_run(cwd, args, read_file(input));
  run.as_ordinary_user = how.ordinary;
  run.one_cpu = how.path == threads::one;
  run.spare_descriptors = how.spare_descriptors;
  if (how.root_only) run.prepare = enter_root_only_namespace;
  run.unwrapped = true;
  return run_cli(run);
}

// The feature tree, made under ./src. The directories' times are set last,
// once nothing more is made inside them.
std::string make_feature_tree(bool as_root) {
  std::string command =
      "mkdir -p src/dir/sub src/other && cd src && umask 022 && "
      "echo hello > dir/file && chmod 640 dir/file && printf x > dir/exec && "
      "chmod 755 dir/exec && ln -s file dir/rel && ln -s ../dir/file other/up && "
      "ln -s /nonexistent/target abs && ln -s missing dangling && ln -s dir todir && "
      "ln dir/file other/hard && echo chain > chain1 && ln chain1 chain2 && "
      "ln chain2 dir/sub/chain3 && mkfifo fifo && chmod 620 fifo && "
      "printf s > setuid && chmod 4755 setuid && printf g > setgid && chmod 2750 setgid && "
      "mkdir sticky && chmod 1777 sticky && "
      "touch -d '2001-02-03 04:05:06.123456789' dir/exec && "
      "touch -d '1960-05-06 07:08:09' dir/sub/old && "
      "touch -d '1969-12-31 23:59:59.25' fifo && "
      "touch -h -d '1999-12-31 23:59:59.5' dir/rel && ";
  if (as_root)
    command +=
        "mknod chr c 1 3 && mknod blk b 7 0 && chmod 660 chr && chown nobody dir/exec && "
        "chown 4321:4321 dir/file && chown -h 4322:4322 dir/rel && chown nobody setuid && "
        "chmod 4755 setuid && chgrp nogroup setgid && chmod 2750 setgid && ";
  command +=
      "touch -d '1970-01-01 00:00:00.5' dir/sub && touch -d '1969-12-31 23:59:58.75' other && "
      "touch -d '2020-02-29 12:00:00.000000001' dir sticky";
  return command;
}

struct writer {
  const char* label;
  const char* tool;     // what must be installed
  std::string command;  // run in the work directory: the tree is ./src, the archive a.tgz
};

const writer writers[] = {
    {"GNU tar, gnu format", "tar", "tar --format=gnu -czf a.tgz -C src ."},
    {"GNU tar, posix format", "tar", "tar --format=posix -czf a.tgz -C src ."},
    {"bsdtar", "bsdtar", "bsdtar -czf a.tgz -C src ."},
    {"Python's tarfile, pax", "python3",
     "python3 -c \"import tarfile; t = tarfile.open('a.tgz', 'w:gz', "
     "format=tarfile.PAX_FORMAT); t.add('src', arcname='.'); t.close()\""},
    {"Python's tarfile, gnu", "python3",
     "python3 -c \"import tarfile; t = tarfile.open('a.tgz', 'w:gz', "
     "format=tarfile.GNU_FORMAT); t.add('src', arcname='.'); t.close()\""},
};

// The directories of the archive `work`/a.tgz that it returns to after an
// entry outside them: the entries inside change their time after the walk
// has left them.
std::set<std::string> directories_returned_to(const std::string& work) {
  if (shell("cd '" + work + "' && tar --quoting-style=literal -tzf a.tgz | "
            "sed 's,^\\./,,; s,/$,,' > names") != 0)
    return {};
  std::vector<std::string> names;
  const std::string text = read_file(work + "/names");
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    names.push_back(text.substr(at, end - at));
  std::set<std::string> returned, left;
  for (const std::string& name : names) {
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
      if (left.count(name.substr(0, slash)) != 0) returned.insert(name.substr(0, slash));
    // Every directory seen so far that this name is not inside is left.
    for (const std::string& other : names) {
      if (&other == &name) break;
      if (name.compare(0, other.size() + 1, other + "/") != 0) left.insert(other);
    }
  }
  return returned;
}

void expect_trees_like_gnu_tar(bool ordinary) {
  if (!have_tool("tar") || !have_tool("gzip")) GTEST_SKIP() << "GNU tar or gzip not installed";
  if (ordinary && geteuid() == 0 && !have_tool("setpriv")) GTEST_SKIP() << "setpriv not installed";
  const bool as_root = geteuid() == 0 && !ordinary;
  const user_ids user = ordinary_user();
  int rows = 0;
  for (const writer& w : writers) {
    if (!have_tool(w.tool)) continue;
    SCOPED_TRACE(w.label);
    temp_dir work;
    chmod(work.path().c_str(), 0755);
    // tar's notes on times before 1970 are no concern here.
    ASSERT_EQ(shell("cd '" + work.path() + "' && " + make_feature_tree(as_root) + " && cd .. && " +
                    w.command + " 2> /dev/null"),
              0);
    const std::string by_tar = work / "by_tar";
    mkdir(by_tar.c_str(), 0755);
    std::string tar = "tar -xpzf ../a.tgz";
    if (ordinary && geteuid() == 0) {
      if (chown(by_tar.c_str(), user.uid, user.gid) != 0) GTEST_SKIP() << "cannot chown";
      tar = "setpriv --reuid=" + std::to_string(user.uid) + " --regid=" +
            std::to_string(user.gid) + " --clear-groups " + tar;
    }
    ASSERT_EQ(shell("cd '" + by_tar + "' && " + tar + " 2> /dev/null"), 0);
    const std::set<std::string> untimed = directories_returned_to(work.path());
    const std::string expected = describe(by_tar, untimed);
    for (threads path : {threads::one, threads::two}) {
      const std::string label = path == threads::one ? "one thread" : "two threads";
      const std::string by_vext = work / (path == threads::one ? "by_vext1" : "by_vext2");
      mkdir(by_vext.c_str(), 0755);
      if (ordinary && geteuid() == 0 && chown(by_vext.c_str(), user.uid, user.gid) != 0)
        GTEST_SKIP() << "cannot chown";
      cli_result r = run_child(by_vext, {"-p"}, work / "a.tgz", {ordinary, path});
      if (r.status == cli_no_user) GTEST_SKIP() << "cannot switch to an ordinary user";
      EXPECT_EQ(r.status, 0) << label;
      EXPECT_EQ(r.err, "") << label;
      EXPECT_EQ(describe(by_vext, untimed), expected) << label;
    }
    ++rows;
  }
  if (rows == 0) GTEST_SKIP() << "no writer installed";
}

TEST(PreserveLikeGnuTar, AsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "devices and other owners need root";
  expect_trees_like_gnu_tar(false);
}

TEST(PreserveLikeGnuTar, AsAnOrdinaryUser) { expect_trees_like_gnu_tar(true); }

// ---- Safety: links the archive makes are never gone through.

tar_entry link_entry(char type, const std::string& name, const std::string& target) {
  return make_entry(type, name, "", 0777, target);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Each name below `root`, short: a link with its target, a directory with
// '/', a file with its bytes and, when it has other names, their count.
std::string brief_tree(const std::string& root) {
  return describe_tree(root, [](const tree_item& item) {
    const struct stat& st = item.info;
    if (S_ISDIR(st.st_mode)) return item.path + "/";
    if (S_ISLNK(st.st_mode)) return item.path + " -> " + link_target(item.name);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
      return item.path + (S_ISFIFO(st.st_mode) ? ": fifo" : ": device");
    return item.path + ": '" + read_file(item.name) + "'" +
           (st.st_nlink > 1 ? " (" + std::to_string(st.st_nlink) + " names)" : "");
  });
}

// A work directory to extract in, and beside it "outside" with a victim.
struct safety_scene {
  temp_dir root;
  std::string work = root / "work";
  std::string outside = root / "outside";
  safety_scene() {
    chmod(root.path().c_str(), 0755);
    mkdir(work.c_str(), 0755);
    mkdir(outside.c_str(), 0755);
    write_file(outside + "/y", "victim");
    chmod((outside + "/y").c_str(), 0640);
  }
};

const char untouched[] = "y: 'victim'\n";

struct safety_case {
  const char* label;
  std::string plant;  // shell command run in the work directory first; $OUT is outside
  std::vector<tar_entry> entries;  // $OUT in names and targets is outside
  std::string err, tree, outside;  // without -l
  std::string local_err, local_tree, local_outside;
};

TEST(PreserveSafety, LinksTheRunMadeAreNeverGoneThrough) {
  // Twelve times through a link to ".", then twelve levels up: out.
  std::string climb_through_a;
  for (int i = 0; i < 12; ++i) climb_through_a += "a/";
  for (int i = 0; i < 12; ++i) climb_through_a += i < 11 ? "../" : "..";
  const safety_case cases[] = {
      {"a link to outside, then a file, a directory and a hard link through it", "",
       {link_entry('2', "d", "$OUT"), tar_file("d/x", "x"), make_entry('5', "d/sub/"),
        link_entry('1', "h", "d/y")},
       "vext: d/x: passes through a symbolic link, entry skipped\n"
       "vext: d/sub: passes through a symbolic link, entry skipped\n"
       "vext: h: passes through a symbolic link, entry skipped\n",
       "d -> $OUT\n", untouched,
       "vext: d: link target leaves the current directory, entry skipped\n"
       "vext: warning: h: cannot create link\n",
       "d/\nd/sub/\nd/x: 'x'\n", untouched},
      {"a link to its own parent", "", {link_entry('2', "d", ".."), tar_file("d/x", "x")},
       "vext: d/x: passes through a symbolic link, entry skipped\n", "d -> ..\n", untouched,
       "vext: d: link target leaves the current directory, entry skipped\n", "d/\nd/x: 'x'\n",
       untouched},
      {"a chain of two links", "",
       {link_entry('2', "a", "b"), link_entry('2', "b", "$OUT"), tar_file("a/x", "x"),
        tar_file("b/x", "x")},
       "vext: a/x: passes through a symbolic link, entry skipped\n"
       "vext: b/x: passes through a symbolic link, entry skipped\n",
       "a -> b\nb -> $OUT\n", untouched,
       "vext: b: link target leaves the current directory, entry skipped\n"
       "vext: a/x: passes through a symbolic link, entry skipped\n",
       "a -> b\nb/\nb/x: 'x'\n", untouched},
      {"a planted link is followed, and refused under -l", "ln -s \"$OUT\" p",
       {tar_file("p/x", "x")}, "", "p -> $OUT\n", "x: 'x'\ny: 'victim'\n",
       "vext: p/x: non-local path rejected\n", "p -> $OUT\n", untouched},
      {"a planted link replaced by one of the archive's", "mkdir inside && ln -s inside p",
       {tar_file("p/a", "a"), link_entry('2', "p", "$OUT"), tar_file("p/b", "b")},
       "vext: p/b: passes through a symbolic link, entry skipped\n",
       "inside/\ninside/a: 'a'\np -> $OUT\n", untouched,
       "vext: p/a: non-local path rejected\n"
       "vext: p: link target leaves the current directory, entry skipped\n"
       "vext: p/b: non-local path rejected\n",
       "inside/\np -> inside\n", untouched},
      {"hard links to a file outside", "",
       {link_entry('1', "h", "$OUT/y"), link_entry('1', "h2", "../outside/y")}, "",
       "h: 'victim' (3 names)\nh2: 'victim' (3 names)\n", "y: 'victim' (3 names)\n",
       "vext: h: link target leaves the current directory, entry skipped\n"
       "vext: h2: link target leaves the current directory, entry skipped\n",
       "", untouched},
      {"a link at the name of a later file is replaced, not written through", "",
       {link_entry('2', "f", "$OUT/y"), tar_file("f", "new"), tar_file("kept", "keep"),
        link_entry('2', "g", "kept"), tar_file("g", "new")},
       "", "f: 'new'\ng: 'new'\nkept: 'keep'\n", untouched,
       "vext: f: link target leaves the current directory, entry skipped\n",
       "f: 'new'\ng: 'new'\nkept: 'keep'\n", untouched},
      {"a directory stays where a link is to be made", "",
       {make_entry('5', "d/", "", 0755), link_entry('2', "d", "x"), link_entry('1', "d", "x")},
       "vext: warning: d: cannot create link\nvext: warning: d: cannot create link\n", "d/\n",
       untouched,
       "vext: warning: d: cannot create link\nvext: warning: d: cannot create link\n", "d/\n",
       untouched},
      // Under -l a target is judged by its text alone, so the run's own
      // links cannot be chained out, in whichever order they come.
      {"a chain out through a link to '.', that link first", "",
       {link_entry('2', "a", "."), link_entry('2', "b", climb_through_a),
        link_entry('2', "c", "b/etc/passwd")},
       "", "a -> .\nb -> " + climb_through_a + "\nc -> b/etc/passwd\n", untouched,
       "vext: b: link target leaves the current directory, entry skipped\n",
       "a -> .\nc -> b/etc/passwd\n", untouched},
      {"a chain out through a link to '.', that link last", "",
       {link_entry('2', "b", climb_through_a), link_entry('2', "c", "b/etc/passwd"),
        link_entry('2', "a", ".")},
       "", "a -> .\nb -> " + climb_through_a + "\nc -> b/etc/passwd\n", untouched,
       "vext: b: link target leaves the current directory, entry skipped\n",
       "a -> .\nc -> b/etc/passwd\n", untouched},
      // A hard link to a symbolic link is its text at another depth.
      {"a hard link, higher up, to a link of the run's that climbs", "",
       {link_entry('2', "a/b/s", "../../etc/passwd"), link_entry('1', "h", "a/b/s")}, "",
       "a/\na/b/\na/b/s -> ../../etc/passwd\nh -> ../../etc/passwd\n", untouched,
       "vext: h: link target leaves the current directory, entry skipped\n",
       "a/\na/b/\na/b/s -> ../../etc/passwd\n", untouched},
      {"a hard link to a link that stood before", "mkdir d && ln -s / d/evil",
       {link_entry('1', "h", "d/evil")}, "", "d/\nd/evil -> /\nh -> /\n", untouched,
       "vext: h: link target leaves the current directory, entry skipped\n",
       "d/\nd/evil -> /\n", untouched},
      {"a hard link, deeper down, to a link that stays inside from there too", "",
       {tar_file("f", "f"), link_entry('2', "d/s", "../f"), link_entry('1', "d/e/h", "d/s")},
       "", "d/\nd/e/\nd/e/h -> ../f\nd/s -> ../f\nf: 'f'\n", untouched, "",
       "d/\nd/e/\nd/e/h -> ../f\nd/s -> ../f\nf: 'f'\n", untouched},
  };
  for (const safety_case& c : cases) {
    for (bool local : {false, true}) {
      for (threads path : {threads::one, threads::two}) {
        const std::string label = std::string(c.label) + (local ? ", -l" : "") +
                                  (path == threads::one ? ", one thread" : ", two threads");
        safety_scene s;
        std::vector<tar_entry> entries = c.entries;
        for (tar_entry& e : entries) {
          e.name = replaced(e.name, "$OUT", s.outside);
          e.linkname = replaced(e.linkname, "$OUT", s.outside);
        }
        if (!c.plant.empty()) {
          ASSERT_EQ(shell("cd '" + s.work + "' && OUT='" + s.outside + "' && " + c.plant), 0);
        }
        write_file(s.root / "a.tgz", gzip_member(tar_archive(entries)));
        std::vector<std::string> args = {"-p"};
        if (local) args.push_back("-l");
        cli_result r = run_child(s.work, args, s.root / "a.tgz", {false, path});
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(r.err, local ? c.local_err : c.err) << label;
        EXPECT_EQ(brief_tree(s.work), replaced(local ? c.local_tree : c.tree, "$OUT", s.outside))
            << label;
        EXPECT_EQ(brief_tree(s.outside), local ? c.local_outside : c.outside) << label;
      }
    }
  }
}

// An entry's header with an owner name and a time of its own.
std::string header_with_owner(tar_entry e, const std::string& user_name,
                              unsigned long mtime = 12345) {
  std::string header = tar_header(e);
  set_field(&header, 265, user_name + std::string(1, '\0'));
  char field[16];
  snprintf(field, sizeof field, "%011lo ", mtime);
  set_field(&header, 136, field);
  set_checksum(&header);
  return header;
}

// While vext makes link after link, FIFO after FIFO at the same names, a
// racer keeps putting a hard link to the victim there: the victim never
// gets their owner, mode or time.
TEST(PreserveSafety, ARacedHardLinkAtALinksNameIsNotChanged) {
  safety_scene s;
  const std::string victim = s.outside + "/y";
  struct stat before;
  ASSERT_EQ(stat(victim.c_str(), &before), 0);
  std::string archive;
  for (int i = 0; i < 3000; ++i) {
    archive += header_with_owner(link_entry('2', "l", "elsewhere"), "nobody");
    archive += header_with_owner(make_entry('6', "p", "", 0777), "nobody");
  }
  archive += zero_record() + zero_record();
  write_file(s.root / "a.tgz", gzip_member(archive));

  fflush(nullptr);
  const pid_t racer = fork();
  if (racer == 0) {
    const std::string spare = s.work + "/.spare";
    for (;;) {
      for (const char* name : {"l", "p"}) {
        unlink(spare.c_str());  // left when the name was the victim already
        if (link(victim.c_str(), spare.c_str()) == 0)
          rename(spare.c_str(), (s.work + "/" + name).c_str());
      }
    }
  }
  for (threads path : {threads::one, threads::two}) {
    cli_result r = run_child(s.work, {"-p"}, s.root / "a.tgz", {false, path});
    EXPECT_EQ(r.status, 0);
  }
  kill(racer, SIGKILL);
  waitpid(racer, nullptr, 0);

  struct stat after;
  ASSERT_EQ(stat(victim.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(read_file(victim), "victim");
}

// ---- How -p goes with the other options.

TEST(PreserveOptions, ListingVerboseAndDevicesOfOrdinaryUsers) {
  const std::string archive = tar_archive(
      {make_entry('5', "d/", "", 0755), tar_file("d/f", "data"), link_entry('2', "d/l", "f"),
       link_entry('1', "d/h", "d/f"), make_entry('6', "d/p", "", 0644),
       make_entry('3', "d/c", "", 0644)});
  // Listing reads nothing -p restores.
  temp_dir listing;
  cli_result plain = run_vext_in(listing.path(), {"-tv"}, archive);
  cli_result preserved = run_vext_in(listing.path(), {"-tvp"}, archive);
  EXPECT_EQ(preserved.status, plain.status);
  EXPECT_EQ(preserved.out, plain.out);
  EXPECT_EQ(preserved.err, plain.err);
  EXPECT_EQ(brief_tree(listing.path()), "");

  // Names and the summary count links and special files as any entry.
  for (bool ordinary : {false, true}) {
    if (ordinary && geteuid() != 0) continue;
    safety_scene s;
    if (ordinary && chown(s.work.c_str(), ordinary_user().uid, ordinary_user().gid) != 0) continue;
    write_file(s.root / "a.tar", archive);
    cli_result r = run_child(s.work, {"-pv"}, s.root / "a.tar", {ordinary, threads::one});
    if (r.status == cli_no_user) continue;
    const bool root = geteuid() == 0 && !ordinary;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "d\nd/f\nd/l\nd/h\nd/p\nd/c\n");
    // A device is made by root only, and reported as without -p otherwise.
    EXPECT_EQ(r.err, std::string(root ? "" : "vext: d/c: file type 3 ignored\n") +
                         "6 files, 8 blocks\n");
    EXPECT_EQ(brief_tree(s.work), std::string(root ? "d/\nd/c: device\n" : "d/\n") +
                                      "d/f: 'data' (2 names)\nd/h: 'data' (2 names)\n"
                                      "d/l -> f\nd/p: fifo\n");
  }
}

// Where nothing can be made, the mode line shows the bits the entry would
// have had: with -p the archive's set-ID and sticky bits, for files as for
// directories.
TEST(PreserveOptions, ModeLinesShowTheModeThatWouldBeSet) {
  const std::string archive = tar_archive({make_entry('0', "f", "data", 04755),
                                           make_entry('0', "g", "data", 01644),
                                           make_entry('5', "d/", "", 02755)});
  struct {
    std::vector<std::string> args;
    std::string file_mode, sticky_mode, dir_mode;
  } cases[] = {
      {{}, "755", "644", "755"},
      {{"-p"}, "4755", "1644", "2755"},
  };
  for (const auto& c : cases) {
    temp_dir here;
    ASSERT_EQ(shell("cd '" + here.path() + "' && mkdir f g && echo x > d"), 0);
    cli_result r = run_vext_in(here.path(), c.args, archive);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.err, "vext: warning: f: cannot create file\n"
                     "vext: f: cannot change mode to " + c.file_mode + "\n"
                     "vext: warning: g: cannot create file\n"
                     "vext: g: cannot change mode to " + c.sticky_mode + "\n"
                     "vext: d: cannot change mode to " + c.dir_mode + "\n")
        << label;
  }
}

// A tree deeper than the descriptors a low limit leaves: every directory
// still gets its time when the walk leaves it, on both thread paths.
TEST(PreserveTimes, DeepTreesUnderALowDescriptorLimit) {
  const int depth = 45;  // within a header's 100-byte name
  std::string archive, path;
  for (int level = 0; level < depth; ++level) {
    path += std::string(1, static_cast<char>('a' + level % 26)) + "/";
    archive += header_with_owner(make_entry('5', path, "", 0755), "", 100000 + level);
  }
  tar_entry bottom = tar_file(path + "f", "f");
  archive += header_with_owner(bottom, "") + data_records("f");
  archive += header_with_owner(make_entry('5', "later/", "", 0755), "", 5);
  archive += zero_record() + zero_record();
  for (threads way : {threads::one, threads::two}) {
    const std::string label = way == threads::one ? "one thread" : "two threads";
    safety_scene s;
    write_file(s.root / "a.tgz", gzip_member(archive));
    run_as how{false, way, 10};
    cli_result r = run_child(s.work, {"-p"}, s.root / "a.tgz", how);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.err, "") << label;
    std::string dir = s.work;
    for (int level = 0; level < depth; ++level) {
      dir += "/" + std::string(1, static_cast<char>('a' + level % 26));
      struct stat st;
      ASSERT_EQ(stat(dir.c_str(), &st), 0) << label << " " << level;
      EXPECT_EQ(st.st_mtim.tv_sec, 100000 + level) << label << " " << level;
    }
  }
}

// ---- Owners that cannot be set.

// "LEN KEY=VALUE\n" with LEN counting itself.
std::string pax_record(const std::string& keyword, const std::string& value) {
  const std::string body = " " + keyword + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// As root with -p, a pax uid or gid that does not fit the system's ids (or
// is 4294967295, chown's "change nothing") gives way to the header's own
// field, with one warning, and the file or directory does not get its
// set-ID bits, whether a directory's mode is set at once or held back
// until its entries are in; nor does one whose change of owner fails.
TEST(PreserveOwners, PaxIdsThatDoNotFitGiveWayToTheHeader) {
  if (geteuid() != 0) GTEST_SKIP() << "owners are set by root only";
  struct owner_case {
    const char* label;
    std::string name;  // "f", or a directory "d/" that holds a file "d/in"
    std::string records;
    unsigned mode;
    std::string warning;  // after "vext: warning: f: " (or "d: "); empty for none
    unsigned uid, gid, mode_set;
    bool chown_fails = false;  // run where only root is mapped
  } cases[] = {
      {"uid 2^32", "f", pax_record("uid", "4294967296"), 04755, "pax uid out of range", 1234, 56,
       0755},
      {"uid 2^64-1", "f", pax_record("uid", "18446744073709551615"), 04755,
       "pax uid out of range", 1234, 56, 0755},
      {"uid 4294967295", "f", pax_record("uid", "4294967295"), 04755, "pax uid out of range",
       1234, 56, 0755},
      {"gid 2^32", "f", pax_record("gid", "4294967296"), 02755, "pax gid out of range", 1234, 56,
       0755},
      {"both", "f", pax_record("uid", "99999999999999999999") + pax_record("gid", "4294967295"),
       06755, "pax uid and gid out of range", 1234, 56, 0755},
      {"ids that fit", "f", pax_record("uid", "4294967294") + pax_record("gid", "4321"), 06755,
       "", 4294967294u, 4321, 06755},
      {"directory, gid 2^32", "d/", pax_record("gid", "4294967296"), 02755,
       "pax gid out of range", 1234, 56, 0755},
      {"directory, uid 2^32", "d/", pax_record("uid", "4294967296"), 04755,
       "pax uid out of range", 1234, 56, 0755},
      {"held-back directory, gid 4294967295", "d/", pax_record("gid", "4294967295"), 02555,
       "pax gid out of range", 1234, 56, 0555},
      {"held-back directory, both", "d/",
       pax_record("uid", "4294967296") + pax_record("gid", "4294967296"), 06555,
       "pax uid and gid out of range", 1234, 56, 0555},
      {"directory, ids that fit", "d/",
       pax_record("uid", "4294967294") + pax_record("gid", "4321"), 06755, "", 4294967294u, 4321,
       06755},
      {"held-back directory, ids that fit", "d/",
       pax_record("uid", "4294967294") + pax_record("gid", "4321"), 02555, "", 4294967294u, 4321,
       02555},
      {"file, chown fails", "f", "", 04755, "", 0, 0, 0755, true},
      {"directory, chown fails", "d/", "", 02755, "", 0, 0, 0755, true},
      {"held-back directory, chown fails", "d/", "", 06555, "", 0, 0, 0555, true},
  };
  for (const owner_case& c : cases) {
    // The header's own ids are 1234:56, with no names to look up.
    const bool directory = c.name.back() == '/';
    tar_entry item = make_entry(directory ? '5' : '0', c.name, directory ? "" : "x", c.mode);
    std::string header = tar_header(item);
    set_field(&header, 108, "0002322 ");
    set_field(&header, 116, "0000070 ");
    set_checksum(&header);
    std::string archive = tar_header(tar_file("PaxHeaders/item", c.records, 'x')) +
                          data_records(c.records) + header + data_records(item.data);
    if (directory) archive += tar_header(tar_file(c.name + "in", "y")) + data_records("y");
    archive += zero_record() + zero_record();
    const std::string name = directory ? c.name.substr(0, c.name.size() - 1) : c.name;
    std::string err;
    if (!c.warning.empty())
      err = "vext: warning: " + name + ": " + c.warning + ", taken from the header\n";
    if (c.chown_fails) err = "vext: " + name + ": cannot change owner to 1234:56\n";
    for (threads path : {threads::one, threads::two}) {
      const std::string label =
          std::string(c.label) + (path == threads::one ? ", one thread" : ", two threads");
      safety_scene s;
      write_file(s.root / "a.tar", archive);
      cli_result r =
          run_child(s.work, {"-p"}, s.root / "a.tar", {false, path, RLIM_INFINITY, c.chown_fails});
      if (r.status == cli_no_user) continue;  // no user namespace to be had
      EXPECT_EQ(r.status, 0) << label;
      EXPECT_EQ(r.err, err) << label;
      struct stat st;
      ASSERT_EQ(lstat((s.work + "/" + name).c_str(), &st), 0) << label;
      EXPECT_EQ(st.st_uid, c.uid) << label;
      EXPECT_EQ(st.st_gid, c.gid) << label;
      EXPECT_EQ(st.st_mode & 07777, c.mode_set) << label;
      if (directory) {
        EXPECT_EQ(read_file(s.work + "/" + name + "/in"), "y") << label;
      }
    }
    // Without -p, and when listing, owners are read for nothing.
    for (const char* options : {"", "-t", "-tp"}) {
      safety_scene s;
      write_file(s.root / "a.tar", archive);
      std::vector<std::string> args;
      if (options[0] != '\0') args.push_back(options);
      cli_result r = run_child(s.work, args, s.root / "a.tar", {});
      EXPECT_EQ(r.status, 0) << c.label << " " << options;
      EXPECT_EQ(r.err, "") << c.label << " " << options;
    }
  }
}

}  // namespace
