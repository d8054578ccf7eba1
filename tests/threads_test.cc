// Extraction on one thread and on two gives the same of everything that can
// be seen: status, standard output and standard error byte for byte, and the
// tree left behind (names, types, modes, contents), for whole archives that
// are good, cut short, corrupt, meet write failures or a failing read of
// their input. Each run is a child
// process of the test, so that its working directory and file size limit
// are its own; the path is forced through run_vext's last parameter.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/tree_description.h"

namespace {

struct observed {
  int status = -1;
  std::string out, err, tree;
};

// Each name with its type, permission bits and, for files, size and
// contents (hashed, so that a mismatch prints short).
std::string as_seen(const tree_item& item) {
  char mode[16];
  snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(item.info.st_mode & 07777));
  const std::string path = "/" + item.path;
  if (S_ISDIR(item.info.st_mode)) return path + "/" + mode;
  if (S_ISREG(item.info.st_mode)) return path + mode + " " + size_and_hash(read_file(item.name));
  return path + mode + " other";
}

struct run_setup {
  std::vector<std::string> args;
  rlim_t file_size_limit = RLIM_INFINITY;
  std::function<void(const std::string& dir)> prepare;  // the tree before the run
  // Reading the input fails (EIO) after this many bytes of it.
  size_t fails_after = SIZE_MAX;
};

run_setup with_args(const std::vector<std::string>& args) {
  run_setup setup;
  setup.args = args;
  return setup;
}

observed run_forced(const std::string& archive, const run_setup& setup,
                    extraction_threads threads) {
  // The run extracts one level down, so that the archives' "../outside"
  // lands in a directory of this run's own, not beside other tests' runs.
  temp_dir here;
  const std::string work = here / "work";
  mkdir(work.c_str(), 0755);
  if (setup.prepare) setup.prepare(work);

  cli_run run = vext_run(work, setup.args, archive);
  run.file_size_limit = setup.file_size_limit;
  run.input_fails_after = setup.fails_after;
  run.threads = threads;
  const cli_result result = run_cli(run);
  observed seen;
  seen.status = result.status;
  if (seen.status < 0) return seen;
  seen.out = result.out;
  seen.err = result.err;
  seen.tree = describe_tree(work, as_seen);
  return seen;
}

// Runs `archive` both ways and expects the same; returns the one-thread run.
observed expect_same(const std::string& archive, const run_setup& setup,
                     const std::string& label) {
  const observed one = run_forced(archive, setup, extraction_threads::one);
  const observed two = run_forced(archive, setup, extraction_threads::two);
  EXPECT_EQ(one.status, two.status) << label;
  EXPECT_EQ(one.out, two.out) << label;
  EXPECT_EQ(one.err, two.err) << label;
  EXPECT_EQ(one.tree, two.tree) << label;
  return one;
}

// Directories (one without write permission, whose mode is held back),
// many small files, empty ones, executables, a large file, a link and a
// FIFO (not made: each gets a line), names outside the directory (the
// absolute one below `absolute_dir`, a directory of the test's own), and a
// GNU long name.
std::string mixed_tar(const std::string& absolute_dir) {
  std::vector<tar_entry> entries;
  entries.push_back(make_entry('5', "top/", "", 0755));
  entries.push_back(make_entry('5', "top/locked/", "", 0555));
  for (int i = 0; i < 120; ++i) {
    const std::string dir = i % 3 == 0 ? "top/locked/" : "top/";
    entries.push_back(make_entry('0', dir + "f" + std::to_string(i),
                                 varied_text(static_cast<size_t>(i * 37 % 1500), i),
                                 i % 5 == 0 ? 0755 : 0644));
  }
  entries.push_back(make_entry('0', "top/big", varied_text(700000, 9), 0600));
  entries.push_back(make_entry('2', "top/link", "", 0777, "f1"));
  entries.push_back(make_entry('6', "top/fifo", "", 0644));
  entries.push_back(make_entry('0', "../outside", "escaped"));
  entries.push_back(make_entry('0', absolute_dir + "/abs/file", "absolute"));
  const std::string long_name = "top/" + std::string(180, 'n') + "/" + std::string(150, 'm');
  entries.push_back(make_entry('L', "././@LongLink", long_name + std::string(1, '\0')));
  entries.push_back(make_entry('0', "placeholder", "long-named data"));
  entries.push_back(make_entry('0', "top/last", "the end\n"));
  return tar_archive(entries);
}

const std::vector<std::vector<std::string>> option_sets = {
    {}, {"-v"}, {"-l"}, {"-lv"}, {"-m"}};

TEST(TwoThreads, GoodArchivesUnderEveryOption) {
  temp_dir outside;
  const std::string archive = gzip_member(mixed_tar(outside.path()));
  for (const auto& args : option_sets) {
    const observed one = expect_same(archive, with_args(args), ::testing::PrintToString(args));
    EXPECT_NE(one.tree, "");
    // The absolute name lands in the test's own directory, but under -l.
    const bool local = args.size() == 1 && args[0].find('l') != std::string::npos;
    EXPECT_EQ(read_file(outside / "abs/file"), local ? "" : "absolute")
        << ::testing::PrintToString(args);
    unlink((outside / "abs/file").c_str());
  }
}

TEST(TwoThreads, ArchivesCutShort) {
  temp_dir outside;
  const std::string archive = gzip_member(mixed_tar(outside.path()));
  std::vector<size_t> cuts;
  for (size_t i = 1; i < 48; ++i) cuts.push_back(archive.size() * i / 48);
  for (size_t back = 1; back <= 9; ++back) cuts.push_back(archive.size() - back);
  for (size_t cut : cuts)
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"-v"}})
      expect_same(archive.substr(0, cut), with_args(args),
                  "cut at " + std::to_string(cut) + " " + ::testing::PrintToString(args));
}

TEST(TwoThreads, CorruptArchives) {
  temp_dir outside;
  const std::string tar = mixed_tar(outside.path());
  std::string bad_sum = tar;
  bad_sum[60 * 512 + 148] ^= 1;  // some header in the middle, or its data: either is corrupt
  std::string bad_crc = gzip_member(tar);
  bad_crc[bad_crc.size() - 8] ^= 1;
  std::string bad_length = gzip_member(tar);
  bad_length[bad_length.size() - 4] ^= 1;
  std::string flipped = gzip_member(tar);
  flipped[flipped.size() / 2] ^= 0x40;
  const struct {
    const char* what;
    std::string archive;
  } cases[] = {
      {"bad checksum", gzip_member(bad_sum)},
      {"bad crc", bad_crc},
      {"bad length", bad_length},
      {"flipped deflate bit", flipped},
      {"two members, the second cut", gzip_member(tar.substr(0, 40 * 512)) +
                                          gzip_member(tar.substr(40 * 512)).substr(0, 3000)},
      // The walk's own warning waits for the second thread's lines before it.
      {"a malformed pax header between lines of the second thread",
       gzip_member(tar_archive({make_entry('2', "top/link", "", 0777, "f1"),
                                tar_file("PaxHeaders/x", "garbage\n", 'x'),
                                make_entry('6', "top/fifo", "", 0644), tar_file("after", "a")}))},
  };
  for (const auto& c : cases)
    for (const auto& args : {std::vector<std::string>{"-v"}, std::vector<std::string>{"-m"}})
      expect_same(c.archive, with_args(args), std::string(c.what) + " " + ::testing::PrintToString(args));
}

TEST(TwoThreads, WriteFailures) {
  temp_dir outside;
  const std::string archive = gzip_member(mixed_tar(outside.path()));
  const struct {
    const char* what;
    run_setup setup;
  } cases[] = {
      {"a directory where a file goes",
       {{"-v"}, RLIM_INFINITY, [](const std::string& d) {
          mkdir((d + "/top").c_str(), 0755);
          mkdir((d + "/top/f7").c_str(), 0755);
        }}},
      {"a file where a directory goes",
       {{"-v"}, RLIM_INFINITY, [](const std::string& d) { write_file(d + "/top", "x"); }}},
      {"files larger than the limit", {{"-v"}, 300000, {}}},
      {"the limit inside a small file", {{}, 1000, {}}},
  };
  for (const auto& c : cases) {
    const observed one = expect_same(archive, c.setup, c.what);
    EXPECT_NE(one.err, "") << c.what;
  }
}

// A read of the input that fails ends the run with a read error, wherever
// it is met: at a header, inside one or inside an entry's data, in plain,
// gzip and passed-through input. Only an end of input there is an end.
TEST(TwoThreads, ReadErrors) {
  // Records: 0 d/, 1 d/a, 2-3 data of d/a, 4 b, 5 data of b, 6-7 end.
  const std::string tar = tar_archive({make_entry('5', "d/", "", 0755),
                                       tar_file("d/a", varied_text(700, 41)),
                                       tar_file("b", varied_text(100, 42))});
  const std::string first = gzip_member(tar.substr(0, 4 * 512));
  const std::string second = gzip_member(tar.substr(4 * 512));
  const std::string passed = tar_archive({tar_file("\x1f" "f", "x"), tar_file("g")});
  const std::string read_error = "vext: read error\n";
  const struct {
    const char* what;
    std::string input;
    size_t fails_after;
    int status;
    std::string listing, err;
  } cases[] = {
      {"plain, inside the first header", tar, 100, 1, "", read_error},
      {"plain, inside data", tar, 2 * 512 + 100, 1, "d\nd/a\n", read_error},
      {"plain, at a header", tar, 4 * 512, 1, "d\nd/a\n", read_error},
      {"plain, inside a header", tar, 4 * 512 + 300, 1, "d\nd/a\n", read_error},
      {"plain, where the end record is due", tar, 6 * 512, 1, "d\nd/a\nb\n", read_error},
      {"plain, after the end record", tar, 7 * 512, 0, "d\nd/a\nb\n", ""},
      {"gzip, inside the first header", first + second, 5, 1, "", read_error},
      {"gzip, at a member's end", first + second, first.size(), 1, "d\nd/a\n", read_error},
      {"gzip, inside a member header", first + second, first.size() + 4, 1, "d\nd/a\n",
       read_error},
      {"gzip, inside deflate data", first + second, first.size() + 12, 1, "d\nd/a\n",
       read_error},
      {"gzip, after the last member", first + second, first.size() + second.size(), 0,
       "d\nd/a\nb\n", ""},
      {"passed through, at a header", passed, 2 * 512, 1, "\x1f" "f\n", read_error},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"-t", "-v"}) {
      run_setup setup = with_args({mode});
      setup.fails_after = c.fails_after;
      const std::string label = std::string(c.what) + " " + mode;
      const observed one = expect_same(c.input, setup, label);
      EXPECT_EQ(one.status, c.status) << label;
      // Both good ends read the same seven records.
      const bool summary = c.status == 0 && std::string(mode) == "-v";
      EXPECT_EQ(one.err, summary ? "3 files, 7 blocks\n" : c.err) << label;
      EXPECT_EQ(one.out, c.listing) << label;
    }
  }
}

// "LEN KEY=VALUE\n" with LEN counting itself.
std::string pax_record(const std::string& keyword, const std::string& value) {
  const std::string body = " " + keyword + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

std::string octal12(unsigned long long value) {
  char text[16];
  snprintf(text, sizeof text, "%011llo", value);
  return std::string(text, 11) + std::string(1, '\0');
}

// An old GNU sparse entry 'f' with one segment in its header.
std::string gnu_sparse(const std::string& data, unsigned long long offset,
                       unsigned long long length, unsigned long long real_size) {
  std::string header = tar_header(tar_file("f", data, 'S'));
  set_field(&header, 386, octal12(offset) + octal12(length));
  set_field(&header, 483, octal12(real_size));
  set_checksum(&header);
  return header + data_records(data);
}

// A pax sparse entry 'f' with `records` in its pax header.
std::string pax_sparse(const std::string& records, const std::string& data) {
  return tar_archive({tar_file("PaxHeaders/f", records, 'x'),
                      tar_file("f", data)},
                     0);
}

// A sparse entry whose map is refused, in every form a map comes in: one
// warning, and the file that stood at its name is as it was, on either
// path. The name line comes as for any entry.
TEST(TwoThreads, RefusedSparseEntriesLeaveTheirNameAlone) {
  const std::string v10 = pax_record("GNU.sparse.major", "1") +
                          pax_record("GNU.sparse.minor", "0") +
                          pax_record("GNU.sparse.name", "f") +
                          pax_record("GNU.sparse.realsize", "100");
  const std::string past_data = "2\n0\n1\n50\n1\n";
  const struct {
    const char* what;
    std::string entry;
    const char* problem;
  } cases[] = {
      {"'S' not adding up", gnu_sparse("0123456789", 0, 20, 100),
       "sparse map does not add up to the stored size"},
      {"'S' past the size", gnu_sparse("0123456789", 90, 10, 50),
       "sparse map reaches past the file's size"},
      {"0.0 not adding up",
       pax_sparse(pax_record("GNU.sparse.size", "100") + pax_record("GNU.sparse.offset", "0") +
                      pax_record("GNU.sparse.numbytes", "20"),
                  "0123456789"),
       "sparse map does not add up to the stored size"},
      {"0.1 past the size",
       pax_sparse(pax_record("GNU.sparse.major", "0") + pax_record("GNU.sparse.minor", "1") +
                      pax_record("GNU.sparse.realsize", "50") +
                      pax_record("GNU.sparse.map", "40,20"),
                  std::string(20, 's')),
       "sparse map reaches past the file's size"},
      {"1.0 map too long", pax_sparse(v10, "5000\n0\n1\n"), "sparse map of more than 4096 segments"},
      {"1.0 map malformed", pax_sparse(v10, "1\n0\nx\n"), "malformed sparse map in data"},
      {"1.0 map past the data", pax_sparse(v10, past_data), "sparse map runs past the stored data"},
      {"1.0 not adding up", pax_sparse(v10, data_records("1\n0\n20\n") + "0123456789"),
       "sparse map does not add up to the stored size"},
  };
  const std::string kept_tree = "/after 0644 1 " + std::to_string(std::hash<std::string>{}("a")) +
                                "\n/f 0600 4 " + std::to_string(std::hash<std::string>{}("kept")) +
                                "\n";
  run_setup setup;
  setup.prepare = [](const std::string& d) {
    write_file(d + "/f", "kept");
    chmod((d + "/f").c_str(), 0600);
  };
  for (const auto& c : cases) {
    const std::string archive = gzip_member(c.entry + tar_archive({tar_file("after", "a")}));
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"-v"}}) {
      setup.args = args;
      const std::string label = c.what + (" " + ::testing::PrintToString(args));
      const observed one = expect_same(archive, setup, label);
      EXPECT_EQ(one.status, 0) << label;
      EXPECT_EQ(one.tree, kept_tree) << label;
      const std::string warning = std::string("vext: warning: f: ") + c.problem + ", data skipped\n";
      if (args.empty()) {
        EXPECT_EQ(one.err, warning) << label;
      } else {
        EXPECT_EQ(one.out, "f\nafter\n") << label;
        EXPECT_EQ(one.err.substr(0, warning.size()), warning) << label;
      }
    }
  }
}

// Sparse files and long names as GNU tar writes them, in both of its
// sparse formats.
TEST(TwoThreads, RealSparseFilesAndLongNames) {
  if (!have_tool("tar")) GTEST_SKIP() << "GNU tar not installed";
  temp_dir source;
  const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e');
  ASSERT_EQ(shell("cd '" + source.path() + "' && mkdir -p '" + deep +
                  "' && echo hello > '" + deep + "/" + std::string(90, 'f') +
                  "' && truncate -s 3M sparse && printf data | dd of=sparse bs=1 seek=1048576 "
                  "conv=notrunc 2>/dev/null && printf tail >> sparse"),
            0);
  for (const char* format : {"--format=gnu", "--format=pax --sparse-version=1.0"}) {
    temp_dir out;
    const std::string tgz = out / "a.tgz";
    ASSERT_EQ(shell("cd '" + source.path() + "' && tar --sparse " + format + " -czf '" + tgz +
                    "' sparse d*"),
              0);
    const std::string archive = read_file(tgz);
    for (const auto& args : option_sets) expect_same(archive, with_args(args), format);
    expect_same(archive.substr(0, archive.size() * 2 / 3), with_args({"-v"}),
                std::string(format) + " cut");
  }
}

}  // namespace
