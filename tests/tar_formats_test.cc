// Archives made on the spot by the real writers on this machine (GNU tar
// in its gnu, posix and ustar formats, bsdtar, Python's tarfile, git
// archive), each extracted by vext and by GNU tar and compared as trees:
// directories and regular files, their paths, permission bits, sizes and
// bytes. vext must be silent and end with status 0, and list the names
// tar lists. A writer that is not installed skips its rows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace {

// Paths that need every record type the writers have: a 150-byte and a
// 300-byte path, two names alike in their first 100 bytes, a UTF-8 name,
// sizes around a record, modes other than the default.
std::string make_full_tree(const std::string& root) {
  const std::string a50(50, 'a');
  const std::string deep = a50 + "/" + a50 + "/" + a50 + "/" + a50 + "/" + a50;
  const std::string p100(100, 'p');
  return "mkdir -p '" + root + "' && cd '" + root + "' && umask 022 && "
         "mkdir -p dir/sub long/" + std::string(100, 'b') + " " + deep + " && "
         "echo hello > dir/hello.txt && chmod 600 dir/hello.txt && "
         "chmod 750 dir/sub && : > dir/sub/empty && "
         "head -c 512 /dev/urandom > dir/record && head -c 513 /dev/urandom > dir/record1 && "
         "head -c 70001 /dev/urandom > dir/random && chmod 755 dir/random && "
         "echo 150 > long/" + std::string(100, 'b') + "/" + std::string(44, 'c') + " && "
         "echo 300 > " + deep + "/" + std::string(44, 'd') + " && "
         "echo first > " + p100 + "1 && echo second > " + p100 + "2 && "
         "printf 'utf-8' > 'caf\xc3\xa9-\xc3\xbcn\xc3\xaf.txt'";
}

// What every format can hold: names of 100 bytes or fewer.
std::string make_short_tree(const std::string& root) {
  return "mkdir -p '" + root + "' && cd '" + root + "' && umask 022 && "
         "mkdir -p dir/sub && echo hello > dir/hello.txt && chmod 600 dir/hello.txt && "
         "chmod 750 dir/sub && : > dir/sub/empty && head -c 70001 /dev/urandom > dir/random";
}

// Files with holes: one segment in the middle, many segments (more than an
// old GNU header's four slots, so extension records follow), all hole, and
// data to the very end.
std::string make_sparse_tree(const std::string& root) {
  std::string many;
  for (int i = 0; i < 30; ++i)
    many += "printf 's%d' " + std::to_string(i) + " | dd of=many bs=1 seek=" +
            std::to_string(i * 65536 + 7) + " conv=notrunc 2>/dev/null && ";
  return "mkdir -p '" + root + "' && cd '" + root + "' && umask 022 && "
         "truncate -s 5M middle && printf hello | dd of=middle bs=1 seek=1000000 "
         "conv=notrunc 2>/dev/null && truncate -s 2M many && " + many +
         "truncate -s 1M hole && truncate -s 300000 end && printf end | dd of=end bs=1 "
         "seek=299997 conv=notrunc 2>/dev/null && echo plain > plain";
}

struct writer {
  const char* label;
  const char* tool;  // what must be installed
  std::string (*make_tree)(const std::string& root);
  std::string command;  // run in the work directory: the tree is ./src, the archive a.tgz
};

// Directories and regular files below `root`: type, mode, size and path,
// one per line, sorted. Their bytes are compared by diff -r.
std::string describe(const std::string& root, const std::string& work) {
  const std::string list = work + "/listing";
  if (shell("cd '" + root + "' && find . -mindepth 1 \\( -type d -printf 'd %m %P\\n' \\) -o "
            "\\( -type f -printf 'f %m %s %P\\n' \\) | LC_ALL=C sort > '" + list + "'") != 0)
    return "find failed";
  return read_file(list);
}

// tar -t's names as vext lists them: a trailing '/' taken off.
std::string tar_names(const std::string& work) {
  const std::string list = work + "/names";
  if (shell("cd '" + work + "' && tar --quoting-style=literal -tzf a.tgz | sed 's,/$,,' > '" +
            list + "'") != 0)
    return "tar -t failed";
  return read_file(list);
}

void expect_extracts_like_gnu_tar(const writer& w) {
  SCOPED_TRACE(w.label);
  temp_dir work;
  ASSERT_EQ(shell(w.make_tree(work / "src")), 0);
  ASSERT_EQ(shell("cd '" + work.path() + "' && " + w.command), 0);
  ASSERT_EQ(shell("cd '" + work.path() + "' && mkdir by_tar by_vext && tar -xzf a.tgz -C by_tar"),
            0);

  const std::string archive = read_file(work / "a.tgz");
  cli_result r = run_vext_in(work / "by_vext", {}, archive);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string expected = describe(work / "by_tar", work.path());
  ASSERT_NE(expected, "");
  EXPECT_EQ(describe(work / "by_vext", work.path()), expected);
  EXPECT_EQ(shell("diff -r '" + work.path() + "/by_tar' '" + work.path() + "/by_vext'"), 0);

  cli_result listed = run_vext_in(work.path(), {"-t"}, archive);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out, tar_names(work.path()));
}

bool writer_installed(const writer& w) {
  return have_tool("tar") && have_tool("gzip") && have_tool(w.tool);
}

const char* const git_commit =
    "cd src && git init -q && git add -A && "
    "git -c user.name=t -c user.email=t@example.com commit -qm tree && "
    "git archive --format=tar HEAD | gzip > ../a.tgz";

TEST(TarFormats, RealWritersExtractLikeGnuTar) {
  const writer writers[] = {
      {"GNU tar, gnu format", "tar", make_full_tree, "tar --format=gnu -czf a.tgz -C src ."},
      {"GNU tar, posix format", "tar", make_full_tree, "tar --format=posix -czf a.tgz -C src ."},
      {"GNU tar, ustar format", "tar", make_short_tree, "tar --format=ustar -czf a.tgz -C src ."},
      {"bsdtar, default format", "bsdtar", make_full_tree, "bsdtar -czf a.tgz -C src ."},
      {"bsdtar, pax format", "bsdtar", make_full_tree,
       "bsdtar --format=pax -czf a.tgz -C src ."},
      {"Python tarfile, pax format", "python3", make_full_tree,
       "python3 -c \"import tarfile; t = tarfile.open('a.tgz', 'w:gz', "
       "format=tarfile.PAX_FORMAT); t.add('src', '.'); t.close()\""},
      {"Python tarfile, GNU format", "python3", make_full_tree,
       "python3 -c \"import tarfile; t = tarfile.open('a.tgz', 'w:gz', "
       "format=tarfile.GNU_FORMAT); t.add('src', '.'); t.close()\""},
      {"git archive", "git", make_full_tree, git_commit},
  };
  for (const writer& w : writers) {
    if (!writer_installed(w)) {
      std::cout << "[ SKIPPED  ] " << w.label << ": " << w.tool << " not installed\n";
      continue;
    }
    expect_extracts_like_gnu_tar(w);
  }
}

TEST(TarFormats, SparseFilesExtractLikeGnuTarWithTheirHoles) {
  if (!have_tool("truncate") || !have_tool("dd")) GTEST_SKIP() << "coreutils missing";
  const writer writers[] = {
      {"GNU tar -S, old GNU sparse headers", "tar", make_sparse_tree,
       "tar --format=gnu -cSzf a.tgz -C src ."},
      {"GNU tar -S, pax sparse 0.0", "tar", make_sparse_tree,
       "tar --format=posix --sparse-version=0.0 -cSzf a.tgz -C src ."},
      {"GNU tar -S, pax sparse 0.1", "tar", make_sparse_tree,
       "tar --format=posix --sparse-version=0.1 -cSzf a.tgz -C src ."},
      {"GNU tar -S, pax sparse 1.0", "tar", make_sparse_tree,
       "tar --format=posix --sparse-version=1.0 -cSzf a.tgz -C src ."},
      {"bsdtar, default format", "bsdtar", make_sparse_tree, "bsdtar -czf a.tgz -C src ."},
      {"bsdtar, pax format", "bsdtar", make_sparse_tree,
       "bsdtar --format=pax -czf a.tgz -C src ."},
  };
  for (const writer& w : writers) {
    if (!writer_installed(w)) {
      std::cout << "[ SKIPPED  ] " << w.label << ": " << w.tool << " not installed\n";
      continue;
    }
    expect_extracts_like_gnu_tar(w);
  }
}

// The 5 MiB file with 5 bytes of data stays mostly hole, where the file
// system has holes at all (GNU tar's copy of it tells).
TEST(TarFormats, SparseFileKeepsItsHoles) {
  if (!have_tool("tar") || !have_tool("truncate")) GTEST_SKIP() << "tar or truncate missing";
  temp_dir work;
  ASSERT_EQ(shell(make_sparse_tree(work / "src")), 0);
  ASSERT_EQ(shell("cd '" + work.path() + "' && tar --format=posix -cSzf a.tgz -C src . && "
                  "mkdir by_tar by_vext && tar -xzf a.tgz -C by_tar"),
            0);
  struct stat by_tar;
  ASSERT_EQ(stat((work / "by_tar/middle").c_str(), &by_tar), 0);
  if (by_tar.st_blocks * 512 >= by_tar.st_size) GTEST_SKIP() << "no holes on this file system";
  cli_result r = run_vext_in(work / "by_vext", {}, read_file(work / "a.tgz"));
  ASSERT_EQ(r.status, 0);
  struct stat by_vext;
  ASSERT_EQ(stat((work / "by_vext/middle").c_str(), &by_vext), 0);
  EXPECT_EQ(by_vext.st_size, 5 << 20);
  EXPECT_LT(by_vext.st_blocks * 512, by_vext.st_size / 4);
}

}  // namespace
