// The progress meter: the size probe, the exact bytes of meter lines,
// blanking and section titles in-process, then what -m changes in whole
// runs of the program.
#include "walk/meter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/cli_test.h"
#include "support/gzip_builder.h"
#include "support/memory_stream.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/wired_run.h"

namespace {

// The bytes of one meter line, built from its parts: the printed
// percentage, the number of stars, the shown path and the pad field.
std::string meter_line(const std::string& percent, int stars, const std::string& path,
                       int pad = 0) {
  return percent + "% |" + std::string(static_cast<size_t>(stars), '*') +
         std::string(static_cast<size_t>(20 - stars), ' ') + "| " + path +
         std::string(pad > 1 ? static_cast<size_t>(pad - 1) : 0, ' ') + "\r";
}

// What clear_meter writes for a line of `width` characters.
std::string blanking(int width) {
  return std::string(static_cast<size_t>(width - 1), ' ') + "\r";
}

std::string title(const std::string& path) { return "\n" + path + "\n\n"; }

// Incompressible bytes, so that a gzip input is as long as its contents.
std::string noise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

std::string le32(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

// draw_meter and clear_meter over an in-memory standard error.
class Meter : public ::testing::Test {
 protected:
  Meter() {
    run.output.err = err.get();
    run.options.show_meter = true;
  }
  void draw(uint32_t records_read, const char* path) {
    run.input.counters.records_read = records_read;
    draw_meter(&run.output, run.input.counters, path);
  }
  // What was written since the last call.
  std::string written() {
    std::string all = err.contents();
    std::string fresh = all.substr(seen);
    seen = all.size();
    return fresh;
  }
  output_stream err;
  wired_run run;
  size_t seen = 0;
};

TEST_F(Meter, WorkedExample) {
  run.input.counters.total_records = 20;
  draw(1, "dir/file.txt");
  EXPECT_EQ(written(), "05% |*                   | dir/file.txt\r");
  EXPECT_EQ(run.output.meter_width, 40);

  draw(3, "b");
  EXPECT_EQ(written(), "15% |***                 | b           \r");
  EXPECT_EQ(run.output.meter_width, 40);

  clear_meter(&run.output);
  EXPECT_EQ(written(), std::string(39, ' ') + "\r");
  EXPECT_EQ(run.output.meter_width, 0);

  clear_meter(&run.output);
  EXPECT_EQ(written(), "");
}

TEST_F(Meter, PercentageAndBar) {
  struct {
    uint32_t total, read;
    std::string percent;
    int stars;
  } cases[] = {
      {200, 1, "00", 0}, {20, 4, "20", 4},  {3, 1, "33", 6},
      {20, 19, "95", 19}, {7, 6, "85", 17}, {20, 20, "100", 20},
      {1, 5, "500", 20},
  };
  for (const auto& c : cases) {
    run.input.counters.total_records = c.total;
    run.output.meter_width = 0;
    draw(c.read, "p");
    EXPECT_EQ(written(), meter_line(c.percent, c.stars, "p"))
        << c.read << " of " << c.total;
  }
}

TEST_F(Meter, PercentageDoesNotWrapOnHugeArchives) {
  // records_read * 100 does not fit in 32 bits here.
  run.input.counters.total_records = 1;
  draw(UINT32_MAX, "a");
  EXPECT_EQ(written(), meter_line("429496729500", 20, "a"));
  run.output.meter_width = 0;
  run.input.counters.total_records = 3;
  draw(UINT32_MAX, "a");
  EXPECT_EQ(written(), meter_line("143165576500", 20, "a"));
}

TEST_F(Meter, LongPathsShowTheirLastFiftyNineCharacters) {
  std::string path59(58, 'x');
  path59 += 'E';
  std::string path60 = "S" + path59;
  std::string path256 = std::string(197, 'y') + path59;
  struct {
    std::string path, shown;
  } cases[] = {{path59, path59}, {path60, path59}, {path256, path59}};
  run.input.counters.total_records = 20;
  for (const auto& c : cases) {
    run.output.meter_width = 0;
    draw(1, c.path.c_str());
    EXPECT_EQ(written(), meter_line("05", 1, c.shown)) << c.path.size();
    EXPECT_EQ(run.output.meter_width, 87) << c.path.size();
  }
}

TEST_F(Meter, ShorterLinesArePaddedToTheWidestSoFar) {
  run.input.counters.total_records = 20;
  draw(1, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(run.output.meter_width, 54);
  written();
  // 27 + 2 + pad 25: 24 blanks and the carriage return.
  draw(2, "ab");
  EXPECT_EQ(written(), meter_line("10", 2, "ab", 25));
  EXPECT_EQ(run.output.meter_width, 54);
  // Just one short of the width: the carriage return alone.
  draw(3, std::string(26, 'c').c_str());
  EXPECT_EQ(written(), meter_line("15", 3, std::string(26, 'c'), 1));
  EXPECT_EQ(run.output.meter_width, 54);
  // A longer path widens the line.
  draw(4, std::string(30, 'd').c_str());
  EXPECT_EQ(written(), meter_line("20", 4, std::string(30, 'd')));
  EXPECT_EQ(run.output.meter_width, 58);
}

TEST_F(Meter, LongerPercentagesKeepTheWidthOfTheWidestLine) {
  run.input.counters.total_records = 1;
  draw(1, "abcdefghij");
  EXPECT_EQ(written(), meter_line("100", 20, "abcdefghij"));
  EXPECT_EQ(run.output.meter_width, 39);
  // The pad counts the digits printed: every line as wide as the widest.
  draw(2, "a");
  EXPECT_EQ(written(), meter_line("200", 20, "a", 10));
  EXPECT_EQ(run.output.meter_width, 39);
  draw(3, "a");
  EXPECT_EQ(written(), meter_line("300", 20, "a", 10));
  EXPECT_EQ(run.output.meter_width, 39);
  draw(10, "a");
  EXPECT_EQ(written(), meter_line("1000", 20, "a", 9));
  EXPECT_EQ(run.output.meter_width, 39);
  clear_meter(&run.output);
  EXPECT_EQ(written(), blanking(39));
}

TEST_F(Meter, SectionTitles) {
  run.input.counters.total_records = 20;
  // No line showing: no blanks before the title.
  draw(1, "Chapter 1 -- Intro");
  EXPECT_EQ(written(), title("Chapter 1 -- Intro"));
  EXPECT_EQ(run.output.meter_width, 0);

  // A line showing is blanked first; the next line starts afresh.
  draw(2, "a");
  EXPECT_EQ(written(), meter_line("10", 2, "a"));
  draw(3, "x -- y/file");
  EXPECT_EQ(written(), blanking(29) + title("x -- y/file"));
  EXPECT_EQ(run.output.meter_width, 0);
  draw(4, "b");
  EXPECT_EQ(written(), meter_line("20", 4, "b"));

  // Two titles in a row; a long title is shown whole.
  std::string long_title = std::string(70, 'L') + " -- end";
  draw(5, "one -- two");
  draw(6, long_title.c_str());
  EXPECT_EQ(written(), blanking(29) + title("one -- two") + title(long_title));
  clear_meter(&run.output);
  EXPECT_EQ(written(), "");
}

TEST_F(Meter, NearMissesAreNotTitles) {
  run.input.counters.total_records = 20;
  for (const char* path : {"a --", "a-- b", "a --b", "-- a", "a - - b", "a --\tb"}) {
    run.output.meter_width = 0;
    draw(1, path);
    EXPECT_EQ(written(), meter_line("05", 1, path)) << path;
  }
}

// probe_total_records on a stream whose first bytes were already taken
// through the buffer, as the front end leaves it.
struct probe_result {
  bool show_meter;
  uint32_t total_records;
  bool offset_kept;
  std::string rest;  // what the stream delivers after the probe
};

probe_result probe(FILE* in) {
  uint64_t total_records = 77;
  int first = getc(in);
  const off_t before = lseek(fileno(in), 0, SEEK_CUR);
  probe_result result;
  // The run shows the meter only where the probe measured the input.
  result.show_meter = probe_total_records(in, &total_records);
  result.total_records = static_cast<uint32_t>(total_records);
  result.offset_kept = lseek(fileno(in), 0, SEEK_CUR) == before;
  if (first != EOF) result.rest.push_back(static_cast<char>(first));
  char piece[4096];
  for (size_t got; (got = fread(piece, 1, sizeof piece, in)) > 0;) result.rest.append(piece, got);
  return result;
}

TEST(Probe, TakesTheLastFourBytesAsALittleEndianSize) {
  struct {
    std::string tail;
    uint32_t total;
  } cases[] = {
      {le32(0), 1},
      {le32(1), 1},
      {le32(512), 1},
      {le32(513), 2},
      {le32(10240), 20},
      {std::string("\x01\x02\x03\x04", 4), (0x04030201u + 511) / 512},
      {le32(0x01000000), 32768},
      {le32(UINT32_MAX), 8388608},
  };
  for (const auto& c : cases) {
    // Longer than the stream's buffer, so the descriptor stands mid-file.
    std::string bytes = noise(20000, 5) + c.tail;
    input_stream in(bytes);
    probe_result r = probe(in.get());
    EXPECT_TRUE(r.show_meter) << c.total;
    EXPECT_EQ(r.total_records, c.total);
    EXPECT_TRUE(r.offset_kept) << c.total;
    EXPECT_TRUE(r.rest == bytes) << c.total;
  }
}

TEST(Probe, InputThatCannotBeMeasuredTurnsTheMeterOff) {
  {
    input_stream in("abc");  // shorter than four bytes
    probe_result r = probe(in.get());
    EXPECT_FALSE(r.show_meter);
    EXPECT_EQ(r.total_records, 77u);
    EXPECT_TRUE(r.offset_kept);
    EXPECT_EQ(r.rest, "abc");
  }
  {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "pipe data", 9), 9);
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    probe_result r = probe(in);
    fclose(in);
    EXPECT_FALSE(r.show_meter);
    EXPECT_EQ(r.total_records, 77u);
    EXPECT_EQ(r.rest, "pipe data");
  }
  {
    // A directory seeks (on most file systems) but cannot be read.
    temp_dir dir;
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    FILE* in = fdopen(fd, "r");
    probe_result r = probe(in);
    fclose(in);
    EXPECT_FALSE(r.show_meter);
    EXPECT_EQ(r.total_records, 77u);
  }
}

// Whole runs of the program.
using MeterRun = cli_test;

TEST_F(MeterRun, WorkedExampleFromAGzipTrailer) {
  // Seventeen end records make 20 records of 512 bytes: the trailer's ISIZE
  // gives 20 as the estimate.
  const std::string input =
      gzip_member(tar_archive({tar_file("dir/file.txt", "hello"), tar_file("b")}, 17));
  const std::string meter = "05% |*                   | dir/file.txt\r"
                            "15% |***                 | b           \r" +
                            std::string(39, ' ') + "\r";
  struct {
    std::vector<std::string> args;
    std::string err, tree;
  } cases[] = {
      {{"-m"}, meter, "b\ndir/\ndir/file.txt\n"},
      {{"-m", "-v"}, meter + "2 files, 4 blocks\n", "b\ndir/\ndir/file.txt\n"},
      {{"-mt"}, meter, ""},
      {{"-m", "-tv"}, meter + "2 files, 4 blocks\n", ""},
  };
  for (const auto& c : cases) {
    temp_dir here;
    cli_result r = run_vext_in(here.path(), c.args, input);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.out, "") << label;  // no listing or name lines
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(list_tree(here.path()), c.tree) << label;
  }
}

TEST_F(MeterRun, SeveralGzipMembersUseTheLastSizeField) {
  // Members of 1024 and 1536 bytes: an estimate of 3 records out of 5.
  const std::string archive = tar_archive({tar_file("a", "x"), tar_file("b")});
  const std::string input = gzip_member(archive.substr(0, 1024)) + gzip_member(archive.substr(1024));
  cli_result r = run({"-m"}, input);
  EXPECT_EQ(r.status, 0);
  // The second line is one short of the first's width: no blanks.
  EXPECT_EQ(r.err, meter_line("33", 6, "a") + meter_line("100", 20, "b", 1) + blanking(30));
}

TEST_F(MeterRun, PlainTarEndsInZerosSoEveryPercentageIsAHundredTimesTheCount) {
  const std::string input = tar_archive({tar_file("a", "x"), tar_file("b")});
  cli_result r = run({"-m", "-v"}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, meter_line("100", 20, "a") + meter_line("300", 20, "b", 1) + blanking(30) +
                       "2 files, 4 blocks\n");
  EXPECT_EQ(read_file(dir / "a"), "x");
}

TEST_F(MeterRun, PipeInputRunsAsWithoutTheMeter) {
  const std::string archive =
      tar_archive({tar_file("d/"), tar_file("d/f", "data"), tar_file("Chapter 1 -- x"), tar_file("g", "1")});
  for (const std::string& input : {archive, gzip_member(archive)}) {
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"-t"}, {"-tv"}, {"-v"}, {}}) {
      temp_dir plain_dir, meter_dir;
      cli_result plain = run_vext_in(plain_dir.path(), args, input, stdin_kind::pipe);
      args.push_back("-m");
      cli_result meter = run_vext_in(meter_dir.path(), args, input, stdin_kind::pipe);
      std::string label = ::testing::PrintToString(args);
      EXPECT_EQ(meter.status, 0) << label;
      EXPECT_EQ(meter.out, plain.out) << label;
      EXPECT_EQ(meter.err, plain.err) << label;
      EXPECT_EQ(list_tree(meter_dir.path()), list_tree(plain_dir.path())) << label;
    }
  }
  // The comparison is not between two empty outputs.
  cli_result listed = run({"-m", "-t"}, archive, stdin_kind::pipe);
  EXPECT_EQ(listed.out, "d\nd/f\nChapter 1 -- x\ng\n");
  cli_result named = run({"-m", "-v"}, gzip_member(archive), stdin_kind::pipe);
  EXPECT_EQ(named.out, "d\nd/f\nChapter 1 -- x\ng\n");
  EXPECT_EQ(named.err, "4 files, 7 blocks\n");
}

TEST_F(MeterRun, ReadingGoesOnWhereTheProbeFoundIt) {
  // Inputs far longer than the stream's buffer and the reader's first fill,
  // so most of the archive is read after the probe.
  std::vector<tar_entry> entries;
  for (int i = 0; i < 6; ++i)
    entries.push_back(tar_file("dir/f" + std::to_string(i),
                           noise(static_cast<size_t>(15000 + 777 * i), static_cast<uint32_t>(i))));
  const std::string archive = tar_archive(entries);
  const size_t half = archive.size() / 2 + 100;
  const std::string inputs[] = {
      archive, gzip_member(archive),
      gzip_member(archive.substr(0, half)) + gzip_member(archive.substr(half))};
  for (const std::string& input : inputs) {
    temp_dir plain_dir, meter_dir;
    cli_result plain = run_vext_in(plain_dir.path(), {}, input);
    cli_result meter = run_vext_in(meter_dir.path(), {"-m"}, input);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(meter.status, 0) << meter.err;
    EXPECT_NE(meter.err, "");
    EXPECT_EQ(meter.err.find("vext:"), std::string::npos) << meter.err;
    EXPECT_EQ(list_tree(meter_dir.path()), list_tree(plain_dir.path()));
    for (const tar_entry& e : entries)
      EXPECT_TRUE(read_file(meter_dir / e.name) == e.data) << e.name;
  }
}

TEST_F(MeterRun, DecompressOnlyIgnoresTheMeter) {
  const std::string text = "not an archive at all\n" + noise(30000, 9);
  const std::string input = gzip_member(text);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-c", "-m"}, {"-mc"}, {"-m", "-c", "-v"}}) {
    cli_result r = run(args, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == text) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
  }
  cli_run as_gunzip;
  as_gunzip.argv = {"/bin/gunzip", "-m"};
  as_gunzip.input = input;
  as_gunzip.cwd = dir.path();
  cli_result r = run_cli(as_gunzip);
  EXPECT_TRUE(r.out == text);
  EXPECT_EQ(r.err, "");
}

TEST_F(MeterRun, DiagnosticsFollowTheirEntrysLine) {
  tar_entry link = tar_file("l");
  link.typeflag = '2';
  link.linkname = "a";
  tar_entry outside = tar_file("../evil", "zz");
  const std::string input = tar_archive({tar_file("a", "x"), link, outside, tar_file("c")});
  cli_result r = run({"-m", "-l"}, input);
  EXPECT_EQ(r.status, 0);
  // The rejected entry gets no line of its own.
  EXPECT_EQ(r.err, meter_line("100", 20, "a") + meter_line("300", 20, "l", 1) +
                       "vext: l: file type 2 ignored\n" +
                       "vext: ../evil: non-local path rejected\n" +
                       meter_line("600", 20, "c", 1) + blanking(30));
  EXPECT_EQ(list_tree(dir.path()), "a\nc\n");
}

TEST_F(MeterRun, EmptyArchiveDrawsAndClearsNothing) {
  const std::string zeros = zero_record() + zero_record();
  for (const std::string& input : {zeros, gzip_member(zeros)}) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-m"}, {"-mv"}, {"-mt"}}) {
      cli_result r = run(args, input);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vext: warning: empty archive\n") << ::testing::PrintToString(args);
    }
  }
}

TEST_F(MeterRun, FatalErrorLeavesTheLineStanding) {
  // Data declared as 2000 bytes, only one zero record of it present.
  tar_entry big = tar_file("big");
  big.declared_size = 2000;
  const std::string input = tar_header(tar_file("a")) + tar_header(big) + zero_record();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-m"}, {"-m", "-v"}, {"-mt"}}) {
    cli_result r = run(args, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, meter_line("100", 20, "a") + meter_line("200", 20, "big") +
                         "vext: unexpected EOF\n")
        << ::testing::PrintToString(args);
  }
}

TEST_F(MeterRun, SectionTitlesInARun) {
  const std::string input =
      tar_archive({tar_file("a"), tar_file("Chapter 2 -- Tools/"), tar_file("Chapter 2 -- Tools/x", "x"), tar_file("b")});
  cli_result r = run({"-m", "-t"}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, meter_line("100", 20, "a") + blanking(30) + title("Chapter 2 -- Tools") +
                       title("Chapter 2 -- Tools/x") + meter_line("500", 20, "b") + blanking(30));

  // A walk that ends on a title has no line to clear.
  cli_result ends = run({"-m", "-v"}, tar_archive({tar_file("a"), tar_file("z -- end")}));
  EXPECT_EQ(ends.status, 0);
  EXPECT_EQ(ends.err, meter_line("100", 20, "a") + blanking(30) + title("z -- end") +
                          "2 files, 3 blocks\n");
}

}  // namespace
