// The direct copy of large files from a plain tar on a seekable standard
// input. A pipe cannot take it, so every archive here is run once from a
// file and once from a pipe, and the two runs must agree on everything that
// shows: status, both streams (the -v summary counts the records read),
// the tree and every file's bytes.
#include "disk/direct_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "walk/extract.h"
#include "charset/tables.h"
#include "charset/translate.h"
#include "support/cli_runner.h"
#include "support/memory_stream.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/wired_run.h"

namespace {

// Bytes of every value, different in each record, so that a shifted or
// dropped record shows.
std::string numbered(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 512);
  return bytes;
}

struct observed {
  cli_result result;
  std::string tree;
  std::vector<std::string> contents;  // of `files`, in order
};

// Runs vext with `args` on `input` in a fresh directory, where a directory
// `existing_dir` stands if one is named, and records what shows.
observed run_in_fresh_dir(const std::vector<std::string>& args, const std::string& input,
                          stdin_kind from, const std::vector<std::string>& files,
                          rlim_t file_size_limit = RLIM_INFINITY,
                          const std::string& existing_dir = "") {
  temp_dir here;
  if (!existing_dir.empty()) shell("mkdir '" + (here / existing_dir) + "'");
  cli_run run;
  run.argv = {"vext"};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.input = input;
  run.stdin_from = from;
  run.cwd = here.path();
  run.file_size_limit = file_size_limit;
  observed o;
  o.result = run_cli(run);
  o.tree = list_tree(here.path());
  for (const std::string& name : files)
    o.contents.push_back(is_regular_file(here / name) ? read_file(here / name) : "(none)");
  return o;
}

// Runs from a file and from a pipe; expects the two to agree and returns
// the file run.
observed run_both_ways(const std::string& label, const std::vector<std::string>& args,
                       const std::string& input, const std::vector<std::string>& files,
                       rlim_t file_size_limit = RLIM_INFINITY,
                       const std::string& existing_dir = "") {
  observed direct = run_in_fresh_dir(args, input, stdin_kind::file, files,
                                     file_size_limit, existing_dir);
  observed piped = run_in_fresh_dir(args, input, stdin_kind::pipe, files,
                                    file_size_limit, existing_dir);
  EXPECT_EQ(direct.result.status, piped.result.status) << label;
  EXPECT_EQ(direct.result.out, piped.result.out) << label;
  EXPECT_EQ(direct.result.err, piped.result.err) << label;
  EXPECT_EQ(direct.tree, piped.tree) << label;
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(direct.contents[i] == piped.contents[i]) << label << ": " << files[i];
  return direct;
}

const uint32_t threshold = direct_copy_threshold;

TEST(DirectCopy, SizesAroundRecordsAndTheThresholdExtractAsFromAPipe) {
  const size_t sizes[] = {threshold - 1,   threshold,       threshold + 1,
                          threshold + 511, threshold + 512, threshold + 513,
                          3 * threshold + 100, 2u << 20};
  for (size_t size : sizes) {
    const std::string label = "size " + std::to_string(size);
    const std::string data = numbered(size);
    // A large file right after another, and headers after each, so that
    // the input must stand exactly at the next header every time.
    const std::string input =
        tar_archive({tar_file("first", "small"), tar_file("big", data),
                     tar_file("next", data.substr(1)), tar_file("last", "end")});
    observed o = run_both_ways(label, {"-v"}, input, {"big", "next", "last"});
    EXPECT_EQ(o.result.status, 0) << label;
    EXPECT_EQ(o.result.out, "first\nbig\nnext\nlast\n") << label;
    EXPECT_EQ(o.contents[0], data) << label;
    EXPECT_EQ(o.contents[1], data.substr(1)) << label;
    EXPECT_EQ(o.contents[2], "end") << label;
  }
}

TEST(DirectCopy, InputCutShortKeepsTheWholeRecordsThatCame) {
  const std::string data = numbered(threshold + 700);  // 130 records, the last partly used
  const std::string header = tar_header(tar_file("big", data));
  const std::string padded = data_records(data);
  const struct {
    const char* label;
    size_t data_bytes;  // of the padded data that the input still holds
    size_t kept;        // bytes the file then holds
  } cases[] = {
      {"no data at all", 0, 0},
      {"inside a record", 5000, 4608},
      {"at a record's end", 8192, 8192},
      {"one byte short of the last record", padded.size() - 1, padded.size() - 512},
      {"the data all there, its padding not", data.size(), padded.size() - 512},
  };
  for (const auto& c : cases) {
    observed o = run_both_ways(c.label, {"-v"}, header + padded.substr(0, c.data_bytes),
                               {"big"});
    EXPECT_EQ(o.result.status, 1) << c.label;
    EXPECT_EQ(o.result.err, "vext: unexpected EOF\n") << c.label;
    EXPECT_EQ(o.contents[0], data.substr(0, c.kept)) << c.label;
  }
}

TEST(DirectCopy, FileThatCannotBeCreatedStillConsumesItsData) {
  const std::string data = numbered(threshold + 3000);
  const std::string archive = tar_archive({tar_file("big", data), tar_file("after", "x")});
  observed whole = run_both_ways("whole", {"-v"}, archive, {"after"}, RLIM_INFINITY, "big");
  EXPECT_EQ(whole.result.status, 0);
  EXPECT_EQ(whole.result.out, "big\nafter\n");
  EXPECT_EQ(whole.contents[0], "x");

  observed cut = run_both_ways("cut", {}, archive.substr(0, 512 + 10000), {"after"},
                               RLIM_INFINITY, "big");
  EXPECT_EQ(cut.result.status, 1);
  EXPECT_EQ(cut.result.err, "vext: warning: big: cannot create file\nvext: unexpected EOF\n");
}

TEST(DirectCopy, WriteFailuresAsFromAPipe) {
  const size_t size = 3 * threshold + 100;
  const std::string data = numbered(size);
  const std::string archive = tar_archive({tar_file("big", data), tar_file("after", "x")});
  const struct {
    const char* label;
    rlim_t limit;
    bool fails;
  } cases[] = {
      {"limit inside the first record", 100, true},
      {"limit at the threshold", threshold, true},
      {"limit inside the copy", 2 * threshold + 1000, true},
      {"limit one byte short", size - 1, true},
      {"limit exactly the size", size, false},
  };
  for (const auto& c : cases) {
    observed o = run_both_ways(c.label, {"-v"}, archive, {"big", "after"}, c.limit);
    EXPECT_EQ(o.result.status, c.fails ? 1 : 0) << c.label;
    EXPECT_EQ(o.contents[0], data.substr(0, c.limit)) << c.label;
    if (c.fails) {
      EXPECT_EQ(o.result.err, "vext: big: write error\n") << c.label;
      EXPECT_EQ(o.tree, "big\n") << c.label << ": the run stops at the fault";
    } else {
      EXPECT_EQ(o.contents[1], "x") << c.label;
    }
  }
}

// The descriptor's own position counts, not the start of the file: here a
// record before the archive has been read by another process.
TEST(DirectCopy, InputThatDoesNotStartAtOffsetZero) {
  temp_dir dir;
  const std::string data = numbered(threshold + 1234);
  write_file(dir / "input", std::string(512, 'j') + tar_archive({tar_file("big", data),
                                                                  tar_file("after", "x")}));
  const std::string options = cli_adds_no_translation() ? " -n" : "";
  ASSERT_EQ(shell("cd '" + dir.path() + "' && mkdir tree && cd tree && "
                  "{ dd bs=512 count=1 of=/dev/null 2> /dev/null; '" + vext_binary() + "'" +
                  options + " -v > ../out 2> ../err; } < ../input"),
            0);
  EXPECT_EQ(read_file(dir / "out"), "big\nafter\n");
  EXPECT_EQ(read_file(dir / "tree/big"), data);
  EXPECT_EQ(read_file(dir / "tree/after"), "x");
}

// A translating build needs the bytes: with a table, a large text file
// from a seekable input is translated as it passes, a binary one is not,
// and the records are counted as always.
TEST(DirectCopy, TranslationTableTakesTheRecordPath) {
  std::string text;
  while (text.size() < threshold + 900) text += "a line of text that goes on\n";
  const std::string binary = numbered(threshold + 900);
  for (const std::string& data : {text, binary}) {
    temp_dir dir;
    input_stream in(data_records(data) + zero_record());
    output_stream out, err;
    wired_run run(in.get(), out.get(), err.get());
    run.options.translation_table = ascii_to_ebcdic;
    const std::string path = dir / "f";
    entry e{};
    e.path = path.c_str();
    e.dir_length = -1;
    e.link_target = "";
    e.type = e.stored_type = '0';
    e.mode = 0644;
    e.size = e.data_size = data.size();
    entry_buffers buffers;
    open_output_tree(&buffers.tree, false, false);
    ASSERT_TRUE(process_entry(run.options, &run.input, &run.output, e, &buffers));
    close_output_tree(run.output, &buffers.tree);
    std::string expected = data_records(data);
    content_state content = initial_content_state(ascii_to_ebcdic);
    for (size_t at = 0; at < data.size(); at += record_size)
      convert_data_record(ascii_to_ebcdic, &content,
                          reinterpret_cast<unsigned char*>(&expected[at]),
                          static_cast<uint32_t>(data.size() - at));
    expected.resize(data.size());
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(run.input.counters.records_read, records_holding(static_cast<uint32_t>(data.size())));
  }
}

}  // namespace
