// The program as a process under faults: a file system that stops taking
// bytes, standard streams that are full, closed or not files, paths
// blocked by what already stands on disk, and input cut anywhere. Each case
// checks the message, the status and what is left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/cli_test.h"
#include "support/forced_run.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

// Mode 0755, so that a directory chmod-ed to it stays searchable.
tar_entry executable(tar_entry e) {
  e.mode = 0755;
  return e;
}

// Bytes that differ from record to record, so that a misplaced piece shows.
std::string numbered_bytes(size_t count) {
  std::string bytes;
  for (size_t i = 0; bytes.size() < count; ++i) bytes += std::to_string(i) + ",";
  bytes.resize(count);
  return bytes;
}

using FaultsTest = cli_test;

TEST_F(FaultsTest, FileWriteFailingPartWayKeepsTheBytesBeforeTheFault) {
  // The output file has a 64 KiB stdio buffer, so its bytes reach the file
  // when the buffer fills and when it is closed. The kernel takes a write
  // in part up to the size limit and refuses the rest, so whichever write
  // meets the limit, the file keeps exactly the first `limit` bytes. The
  // archive comes through a pipe: from a file, data this large is copied
  // past the buffer (direct_copy_test holds that path to this one).
  struct {
    const char* label;
    size_t size;
    rlim_t limit;
  } cases[] = {
      {"fails at the first buffer flush, inside the data", 200000, 1000},
      {"fails at the second buffer flush", 200000, 100000},
      {"fails at the limit of exactly one buffer", 70000, 65536},
      {"whole file in the buffer: fails when it is closed", 30000, 1000},
  };
  for (const auto& c : cases) {
    temp_dir here;
    const std::string data = numbered_bytes(c.size);
    cli_run r;
    r.argv = {"vext", "-v"};
    r.input = tar_archive({tar_file("before", "small"), tar_file("big", data), tar_file("after", "x")});
    r.cwd = here.path();
    r.file_size_limit = c.limit;
    r.stdin_from = stdin_kind::pipe;
    cli_result result = run_cli(r);
    EXPECT_EQ(result.status, 1) << c.label;
    EXPECT_EQ(result.err, "vext: big: write error\n") << c.label;
    EXPECT_EQ(result.out, "before\nbig\n") << c.label;
    EXPECT_EQ(read_file(here / "before"), "small") << c.label;
    EXPECT_EQ(read_file(here / "big"), data.substr(0, c.limit)) << c.label;
    EXPECT_FALSE(path_exists(here / "after")) << c.label << ": the run stops at the fault";
  }
}

// As a shell's "ulimit -f" leaves it: SIGXFSZ at its default.
TEST_F(FaultsTest, FileSizeLimitOfTheShellIsAWriteError) {
  write_file(dir / "input", tar_archive({tar_file("big", numbered_bytes(5000)), tar_file("after", "x")}));
  // The archive is ASCII: a translating build needs -n, as run_cli gives it.
  const std::string options = cli_adds_no_translation() ? " -n" : "";
  ASSERT_EQ(shell("cd '" + dir.path() + "' && mkdir out && cd out && ulimit -f 1 && "
                  "trap - XFSZ && '" + vext_binary() + "'" + options +
                  " < ../input 2> ../err; echo $? > ../status"),
            0);
  EXPECT_EQ(read_file(dir / "status"), "1\n");
  EXPECT_EQ(read_file(dir / "err"), "vext: big: write error\n");
  // The shell's block size for ulimit is 512 or 1024 bytes.
  const std::string kept = read_file(dir / "out/big");
  EXPECT_TRUE(kept.size() == 512 || kept.size() == 1024) << kept.size();
  EXPECT_EQ(kept, numbered_bytes(5000).substr(0, kept.size()));
  EXPECT_FALSE(path_exists(dir / "out/after"));
}

TEST_F(FaultsTest, StandardOutputFull) {
  const std::string small = numbered_bytes(100), large = numbered_bytes(100000);
  const std::string archive = tar_archive({tar_file("d/", "", '5'), tar_file("d/f", small)});
  struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  } cases[] = {
      // Decompress-only mode reports it: at the flush while the data fit in
      // the stream's buffer, at a write once they do not.
      {{"-c"}, gzip_member(small), 1, "vext: flush error\n"},
      {{"-c"}, gzip_member(large), 1, "vext: write error\n"},
      {{"-c"}, "\x1f" + large, 1, "vext: write error\n"},
      // A listing ends at the failed write, before any summary; extraction
      // ends as it would, then the write error follows its summary.
      {{"-t"}, archive, 1, "vext: write error\n"},
      {{"-tv"}, gzip_member(archive), 1, "vext: write error\n"},
      {{"-v"}, archive, 1, "2 files, 4 blocks\nvext: write error\n"},
      {{"-V"}, archive, 1, "vext: write error\n"},
  };
  for (const auto& c : cases) {
    temp_dir here;
    cli_run r = vext_run(here.path(), c.args, c.input);
    r.stdout_to = stdout_kind::dev_full;
    cli_result result = run_cli(r);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, c.status) << label;
    EXPECT_EQ(result.err, c.err) << label;
    if (c.args[0] == "-v") {
      EXPECT_EQ(read_file(here / "d/f"), small) << label;
    } else {
      EXPECT_EQ(list_tree(here.path()), "") << label;
    }
  }
}

struct stdout_fault_case {
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string err;
};

// `count` files whose long names fill standard output's buffer soon, the
// i-th holding data(i).
std::vector<tar_entry> many_files(int count, std::string (*data)(int)) {
  std::vector<tar_entry> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back(tar_file("file" + std::to_string(i) + std::string(40, '_'), data(i)));
  return entries;
}

// Runs each case in a fresh directory with standard output as `to`: status
// and messages are as given, -v extracts every entry whatever becomes of
// its name lines, and the other modes create nothing. Decompress-only mode
// comes first, in cases of its own: it reports the fault at the flush for
// a short member, at a write for the whole archive.
void check_stdout_fault(stdout_kind to, const std::vector<tar_entry>& entries,
                        const std::vector<stdout_fault_case>& other_modes) {
  std::vector<stdout_fault_case> cases = {
      {{"-c"}, gzip_member("short"), 1, "vext: flush error\n"},
      {{"-c"}, gzip_member(tar_archive(entries)), 1, "vext: write error\n"},
  };
  cases.insert(cases.end(), other_modes.begin(), other_modes.end());
  for (const auto& c : cases) {
    temp_dir here;
    cli_run r = vext_run(here.path(), c.args, c.input);
    r.stdout_to = to;
    cli_result result = run_cli(r);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, c.status) << label;
    EXPECT_EQ(result.err, c.err) << label;
    if (c.args[0] == "-v") {
      for (const tar_entry& e : entries) ASSERT_EQ(read_file(here / e.name), e.data) << e.name;
    } else {
      EXPECT_EQ(list_tree(here.path()), "") << label;
    }
  }
}

// With a standard descriptor closed, the first file opened would take its
// number: what goes to that stream must not end up in extracted files.
TEST_F(FaultsTest, StandardOutputClosed) {
  const std::vector<tar_entry> entries =
      many_files(300, [](int i) { return numbered_bytes(static_cast<size_t>(700 + i)); });
  const std::string archive = tar_archive(entries);
  check_stdout_fault(stdout_kind::closed, entries,
                     {
                         {{"-tv"}, archive, 1, "vext: write error\n"},
                         {{"-v"}, gzip_member(archive), 1,
                          "300 files, 901 blocks\nvext: write error\n"},
                     });
}

// A reader that has gone away, as in "vext -v | head -1".
TEST_F(FaultsTest, StandardOutputAPipeWithoutReader) {
  const std::vector<tar_entry> entries = many_files(2000, [](int) -> std::string { return "data"; });
  const std::string archive = tar_archive(entries);
  check_stdout_fault(stdout_kind::broken_pipe, entries,
                     {
                         {{"-t"}, archive, 1, "vext: write error\n"},
                         {{"-v"}, gzip_member(archive), 1,
                          "2000 files, 4001 blocks\nvext: write error\n"},
                     });
}

// Standard output full from the run's start, on either extraction path.
void stdout_to_dev_full() {
  const int full = open("/dev/full", O_WRONLY);
  if (full < 0 || dup2(full, 1) != 1) _exit(103);
  close(full);
}

// A listing stops at its first failed write and reads nothing more, so the
// damaged header after its entries is never met. Extraction with -v goes
// on to its end: the write error follows the summary, and a fatal error
// met on the way stands alone. Both paths end alike.
TEST_F(FaultsTest, StandardOutputFullOnBothPaths) {
  std::vector<tar_entry> entries;
  for (int i = 0; i < 300; ++i)
    entries.push_back(tar_file("file" + std::to_string(i) + std::string(40, '_'), "data"));
  const std::string good = tar_archive(entries);
  const std::string bad_sum_header = [] {
    std::string header = tar_header(tar_file("b"));
    header[0] = 'c';
    return header;
  }();
  const std::string damaged = good.substr(0, good.size() - 1024) + bad_sum_header;
  const std::string corrupted =
      "vext: archive corrupted\ncheck sum " + std::to_string(header_sum(bad_sum_header)) +
      " != " + std::to_string(header_sum(tar_header(tar_file("b")))) + "\n";
  const struct {
    std::vector<std::string> args;
    std::string archive;
    std::string err;
  } cases[] = {
      {{"-t"}, damaged, "vext: write error\n"},
      {{"-tv"}, damaged, "vext: write error\n"},
      {{"-v"}, good, "300 files, 601 blocks\nvext: write error\n"},
      {{"-v"}, damaged, corrupted},
  };
  for (const auto& c : cases) {
    for (extraction_threads threads : {extraction_threads::one, extraction_threads::two}) {
      temp_dir here;
      forced_run run;
      run.args = c.args;
      run.input = gzip_member(c.archive);
      run.cwd = here.path();
      run.threads = threads;
      run.prepare = stdout_to_dev_full;
      const cli_result r = run_forced(run);
      const std::string label = ::testing::PrintToString(c.args) +
                                (threads == extraction_threads::one ? " one thread" : " two");
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.err, c.err) << label;
      if (c.args[0] == "-v") {
        for (const tar_entry& e : entries) ASSERT_EQ(read_file(here / e.name), e.data) << label;
      } else {
        EXPECT_EQ(list_tree(here.path()), "") << label;
      }
    }
  }
}

TEST_F(FaultsTest, StandardErrorClosed) {
  const std::string data = numbered_bytes(100000);
  // Cut inside the data: 136 whole data records, then part of one. The
  // message about it comes while the file is still open.
  const std::string cut = tar_header(tar_file("big", data)) + data.substr(0, 70000);
  std::string bad_sum = tar_header(tar_file("b"));
  bad_sum[0] = 'c';
  struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string file, contents;
  } cases[] = {
      {{}, cut, 1, "big", data.substr(0, 136 * 512)},
      {{"-v"}, gzip_member(cut), 1, "big", data.substr(0, 136 * 512)},
      {{"-v"}, tar_header(tar_file("a", "kept")) + data_records("kept") + bad_sum, 1, "a", "kept"},
      {{"-m"}, tar_archive({tar_file("big", data)}), 0, "big", data},
      {{"-c"}, "plain", 1, "", ""},
  };
  for (const auto& c : cases) {
    temp_dir here;
    cli_run r = vext_run(here.path(), c.args, c.input);
    r.close_stderr = true;
    cli_result result = run_cli(r);
    std::string label = ::testing::PrintToString(c.args) + " " + c.file;
    EXPECT_EQ(result.status, c.status) << label;
    if (!c.file.empty()) {
      EXPECT_EQ(read_file(here / c.file), c.contents) << label;
    }
  }
}

TEST_F(FaultsTest, StandardInputClosedOrADirectory) {
  // The first read fails (EBADF, EISDIR): that is no empty input, and the
  // run ends at once with a read error.
  for (stdin_kind from : {stdin_kind::closed, stdin_kind::directory}) {
    for (auto args : std::vector<std::vector<std::string>>{{}, {"-c"}, {"-t"}, {"-tv"}, {"-mv"}, {"-l"}}) {
      cli_run r;
      r.argv.insert(r.argv.end(), args.begin(), args.end());
      r.stdin_from = from;
      cli_result result = run(r);
      std::string label = ::testing::PrintToString(args);
      EXPECT_EQ(result.status, 1) << label;
      EXPECT_EQ(result.out, "") << label;
      EXPECT_EQ(result.err, "vext: read error\n") << label;
    }
  }
  EXPECT_EQ(list_tree(dir.path()), "");
}

TEST_F(FaultsTest, WhatAlreadyStandsOnDisk) {
  struct {
    const char* label;
    std::string before;  // shell commands run in the directory first
    std::vector<tar_entry> entries;
    int status;
    std::string err;
    std::string tree;  // list_tree afterwards
  } cases[] = {
      {"parent is a regular file: the file cannot be made, the run goes on", "echo p > p",
       {tar_file("p/x", "data"), tar_file("next", "n")}, 0,
       "vext: warning: p/x: cannot create file\nvext: p/x: cannot change mode to 644\n",
       "next\np\n"},
      {"a parent below a regular file cannot be made", "echo p > p",
       {tar_file("p/q/x", "data"), tar_file("next", "n")}, 1, "vext: p/q: cannot create directory\n",
       "p\n"},
      {"a directory entry over a regular file leaves the file", "echo f > d",
       {tar_file("d/", "", '5'), tar_file("next", "n")}, 0, "vext: d: cannot change mode to 644\n",
       "d\nnext\n"},
      {"a directory where a file must go is not removed", "mkdir -p f/inner",
       {executable(tar_file("f", "data")), tar_file("next", "n")}, 0,
       "vext: warning: f: cannot create file\nvext: f: cannot change mode to 755\n",
       "f/\nf/inner/\nnext\n"},
      {"a read-only file is replaced", "echo old > r && chmod 0444 r",
       {tar_file("r", "new"), tar_file("next", "n")}, 0, "", "next\nr\n"},
  };
  for (const auto& c : cases) {
    temp_dir here;
    ASSERT_EQ(shell("cd '" + here.path() + "' && " + c.before), 0) << c.label;
    cli_result result = run_vext_in(here.path(), {}, tar_archive(c.entries));
    EXPECT_EQ(result.status, c.status) << c.label;
    EXPECT_EQ(result.err, c.err) << c.label;
    EXPECT_EQ(list_tree(here.path()), c.tree) << c.label;
    if (c.status == 0) {
      EXPECT_EQ(read_file(here / "next"), "n") << c.label;
    }
  }
}

// What a cut input leaves, by the number of whole 512-byte records it still
// delivers, for the archive of CutInput below.
struct cut_outcome {
  int status;
  std::string err;
  std::string tree;
  size_t file_bytes;  // of d/a
};

cut_outcome outcome_after_records(size_t records) {
  // Records: 0 d/, 1 d/a, 2-3 data of d/a, 4 b, 5 data of b, 6-7 end.
  const std::string eof = "vext: unexpected EOF\n";
  switch (records) {
    case 0: return {0, "vext: warning: empty archive\n", "", 0};
    case 1: return {0, "", "d/\n", 0};
    case 2: return {1, eof, "d/\nd/a\n", 0};
    case 3: return {1, eof, "d/\nd/a\n", 512};
    case 4: return {0, "", "d/\nd/a\n", 700};
    case 5: return {1, eof, "b\nd/\nd/a\n", 700};
    default: return {0, "", "b\nd/\nd/a\n", 700};
  }
}

// How many bytes zlib can decode from a gzip member cut short.
size_t decodable_bytes(const std::string& member, size_t header_size) {
  if (member.size() <= header_size) return 0;
  z_stream stream{};
  inflateInit2(&stream, -MAX_WBITS);
  std::string out(1 << 16, '\0');
  std::string in = member.substr(header_size);
  stream.next_in = reinterpret_cast<Bytef*>(&in[0]);
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  while (inflate(&stream, Z_NO_FLUSH) == Z_OK) {
  }
  size_t decoded = stream.total_out;
  inflateEnd(&stream);
  return decoded;
}

TEST_F(FaultsTest, CutInput) {
  const std::string file_data = numbered_bytes(700);
  const std::string archive =
      tar_archive({executable(tar_file("d/", "", '5')), tar_file("d/a", file_data), tar_file("b", numbered_bytes(100))});
  ASSERT_EQ(archive.size(), 8u * 512);
  gzip_member_options named;
  named.name = "archive.tar";
  const std::string member = gzip_member(archive, named);
  const size_t header_size = gzip_header(named).size();

  struct cut {
    std::string input;
    size_t records;
    std::string label;
    bool gzip_cut = false;  // never ends well, whatever it still delivers
  };
  std::vector<cut> cuts;
  // Plain input: at every record boundary and inside every field of each
  // header, then once in each data record.
  const size_t inside[] = {0, 1, 99, 100, 107, 124, 135, 148, 155, 156, 157, 257, 262, 345, 499, 511};
  for (size_t record = 0; record <= 8; ++record)
    for (size_t offset : inside) {
      size_t length = record * 512 + offset;
      if (length == 0) continue;  // empty input: a case of its own
      if (length > archive.size()) break;
      cuts.push_back({archive.substr(0, length), length / 512,
                      "plain cut at " + std::to_string(length)});
    }
  // Gzip input: cut after every byte, through the header (magic, method,
  // flags, time, name), the deflate data and the trailer.
  for (size_t length = 1; length <= member.size(); ++length)
    cuts.push_back({member.substr(0, length),
                    std::min<size_t>(decodable_bytes(member.substr(0, length), header_size), archive.size()) / 512,
                    "gzip cut at " + std::to_string(length), length < member.size()});

  for (const cut& c : cuts) {
    temp_dir here;
    cli_result result = run_vext_in(here.path(), {}, c.input);
    cut_outcome expected = outcome_after_records(c.records);
    if (c.gzip_cut) {
      expected.status = 1;
      expected.err = "vext: unexpected EOF\n";
    }
    EXPECT_EQ(result.status, expected.status) << c.label;
    EXPECT_EQ(result.err, expected.err) << c.label;
    EXPECT_EQ(list_tree(here.path()), expected.tree) << c.label;
    if (path_exists(here / "d/a")) {
      EXPECT_EQ(read_file(here / "d/a"), file_data.substr(0, expected.file_bytes)) << c.label;
    }
  }
}

}  // namespace
