// Decompress-only mode through the program: what reaches standard output,
// the messages and the status, for built members, damaged and cut-short
// streams, transparent input, failing standard output and real gzip files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/run.h"
#include "support/cli_runner.h"
#include "support/cli_test.h"
#include "support/gzip_builder.h"
#include "support/memory_stream.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

const std::string read_error = "vext: read error\n";

// Runs take the whole argument vector, -c by default, and any output.
class DecompressTest : public cli_test {
 protected:
  cli_result run(const std::string& input, std::vector<std::string> argv = {"vext", "-c"},
                 stdin_kind from = stdin_kind::file,
                 stdout_kind to = stdout_kind::captured) {
    cli_run r;
    r.argv = std::move(argv);
    r.input = input;
    r.stdin_from = from;
    r.stdout_to = to;
    return cli_test::run(r);
  }
};

TEST_F(DecompressTest, CopiesTheDataOfEveryMember) {
  const std::string data = varied_text(5000, 21);
  gzip_member_options named;
  named.name = "second.tar";
  gzip_member_options method9;
  method9.method = 9;
  const std::string members = gzip_member(data.substr(0, 1000)) +
                              gzip_member(data.substr(1000, 1), named) +
                              gzip_member(data.substr(1001));
  struct {
    const char* label;
    std::string input;
  } cases[] = {
      {"members", members},
      {"trailing zeros", members + std::string(2000, '\0')},
      {"trailing garbage", members + "garbage"},
      {"bad following header", members + gzip_member("hidden", method9)},
      {"following header cut short", members + gzip_header(named).substr(0, 12)},
  };
  for (const auto& c : cases) {
    for (stdin_kind from : {stdin_kind::file, stdin_kind::pipe}) {
      cli_result r = run(c.input, {"vext", "-c"}, from);
      EXPECT_EQ(r.status, 0) << c.label;
      EXPECT_EQ(r.out, data) << c.label;
      EXPECT_EQ(r.err, "") << c.label;
    }
  }
}

// Every byte of the member is written before the message; what follows a
// bad trailer is not read.
TEST_F(DecompressTest, TrailersAreChecked) {
  const std::string data = varied_text(2000, 22);
  gzip_member_options both_wrong, wrong_crc, wrong_isize, no_trailer, cut_trailer;
  both_wrong.wrong_crc = both_wrong.wrong_isize = true;
  wrong_crc.wrong_crc = true;
  wrong_isize.wrong_isize = true;
  no_trailer.trailer_bytes = 0;
  cut_trailer.trailer_bytes = 5;
  struct {
    const char* label;
    gzip_member_options options;
    std::string err;
  } cases[] = {
      {"both wrong: the CRC is told", both_wrong, "vext: crc error\n"},
      {"wrong CRC", wrong_crc, "vext: crc error\n"},
      {"wrong ISIZE", wrong_isize, "vext: length error\n"},
      {"no trailer", no_trailer, read_error},
      {"cut trailer", cut_trailer, read_error},
  };
  for (const auto& c : cases) {
    // A whole trailer is followed by a good member, a cut one ends the input.
    const bool whole = c.options.trailer_bytes == 8;
    cli_result r = run(gzip_member(data, c.options) + (whole ? gzip_member("after") : ""));
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, data) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
  }
}

TEST_F(DecompressTest, BadFirstHeader) {
  gzip_member_options method9, flag80, named;
  method9.method = 9;
  flag80.flags = 0x80;
  named.name = "archive.tar";
  const std::string tgz = tar_archive({tar_file("a", "data")});
  struct {
    const char* label;
    std::string input;
  } cases[] = {
      {"method 9", gzip_member(tgz, method9)},
      {"flag 0x80", gzip_member(tgz, flag80)},
      {"cut inside the file name", gzip_header(named).substr(0, 15)},
      {"magic only", "\x1f\x8b"},
      // Not transparent: the lone byte goes to inflate, which rejects it.
      {"single byte 0x1f", "\x1f"},
  };
  for (const auto& c : cases) {
    cli_result copy = run(c.input);
    EXPECT_EQ(copy.status, 1) << c.label;
    EXPECT_EQ(copy.out, "") << c.label;
    EXPECT_EQ(copy.err, read_error) << c.label;
    // The reader fails where the walk reads its first header.
    cli_result walk = run(c.input, {"vext", "-v"});
    EXPECT_EQ(walk.status, 1) << c.label;
    EXPECT_EQ(walk.out, "") << c.label;
    EXPECT_EQ(walk.err, "vext: unexpected EOF\n") << c.label;
  }
  EXPECT_EQ(list_tree(dir.path()), "");
}

TEST_F(DecompressTest, PlainInputIsNotAGzipFile) {
  cli_result r = run(tar_archive({tar_file("a", "data")}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vext: not a gzip file\n");
}

// Cut at every offset inside its deflate data, a member yields the whole
// 512-byte pieces that inflate can fill from the prefix; the call in which
// it runs dry drops what it had placed and fails. When the prefix had all
// been taken by the time a piece filled, the end of the input was met
// before the last short piece, which is then still delivered.
TEST_F(DecompressTest, CutShortDeflateData) {
  const std::string data = varied_text(3000, 23);
  const std::string deflate = raw_deflate(data);
  const std::string header = gzip_header();
  for (size_t cut = 0; cut < deflate.size(); ++cut) {
    const size_t expected = delivered_before_end(deflate.substr(0, cut), 512);
    cli_result r = run(header + deflate.substr(0, cut));
    EXPECT_EQ(r.status, 1) << "cut at " << cut;
    ASSERT_EQ(r.out, data.substr(0, expected)) << "cut at " << cut;
    EXPECT_EQ(r.err, read_error) << "cut at " << cut;
  }
}

TEST_F(DecompressTest, TransparentInputIsCopiedUnchanged) {
  struct {
    const char* label;
    std::string input;
  } cases[] = {
      {"second byte 0x00", std::string("\x1f\0 short", 8)},
      {"second byte 0x1f", "\x1f\x1f"},
      {"second byte 0x8a", "\x1f\x8a" + varied_text(100, 24)},
      {"second byte 0x8c", std::string("\x1f\x8c\x08\0", 4)},
      {"second byte 0xff", "\x1f\xff" + std::string(511, 'x')},
      // Longer than the input block: the rest goes straight to the buffer.
      {"long", "\x1f\x20" + varied_text(70000, 25)},
  };
  for (const auto& c : cases) {
    for (stdin_kind from : {stdin_kind::file, stdin_kind::pipe}) {
      cli_result r = run(c.input, {"vext", "-c"}, from);
      EXPECT_EQ(r.status, 0) << c.label;
      EXPECT_EQ(r.out, c.input) << c.label;
      EXPECT_EQ(r.err, "") << c.label;
    }
  }
}

TEST_F(DecompressTest, TransparentInputIsWalkedAsPlainTar) {
  // A tar whose first name byte is 0x1f: the second byte does not complete
  // the magic, so the records pass through the reader unchanged.
  const std::string name = "\x1fname";
  const std::string archive = tar_archive({tar_file(name, "hello"), tar_file("b", "world")});
  cli_result listing = run(archive, {"vext", "-t"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out, name + "\nb\n");
  EXPECT_EQ(listing.err, "");

  cli_result extract = run(archive, {"vext"});
  EXPECT_EQ(extract.status, 0);
  EXPECT_EQ(extract.err, "");
  EXPECT_EQ(read_file(dir / name), "hello");
  EXPECT_EQ(read_file(dir / "b"), "world");

  cli_result copy = run(archive);
  EXPECT_EQ(copy.status, 0);
  EXPECT_EQ(copy.out, archive);
}

TEST_F(DecompressTest, StandardOutputThatFails) {
  // Larger than any stdio buffer, so a write fails before the final flush.
  const std::string large = gzip_member(varied_text(200000, 26));
  const std::string small = gzip_member("small");
  struct {
    const char* label;
    stdout_kind to;
    std::string input;
    std::string err;
  } cases[] = {
      {"full, large", stdout_kind::dev_full, large, "vext: write error\n"},
      {"full, small", stdout_kind::dev_full, small, "vext: flush error\n"},
      {"closed, large", stdout_kind::closed, large, "vext: write error\n"},
      {"closed, small", stdout_kind::closed, small, "vext: flush error\n"},
      {"full, transparent", stdout_kind::dev_full,
       std::string("\x1f\0", 2) + varied_text(100000, 27),
       "vext: write error\n"},
  };
  for (const auto& c : cases) {
    cli_result r = run(c.input, {"vext", "-c"}, stdin_kind::file, c.to);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
  }
}

TEST_F(DecompressTest, StandardInputADirectory) {
  // Reading the first byte fails (EISDIR): no empty input, but a read
  // error, before any reader exists.
  for (auto argv : std::vector<std::vector<std::string>>{{"vext", "-c"}, {"vext", "-v"}, {"gunzip"}}) {
    cli_result r = run("", argv, stdin_kind::directory);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(argv);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(argv);
    EXPECT_EQ(r.err, argv[0] + ": read error\n") << ::testing::PrintToString(argv);
  }
}

TEST_F(DecompressTest, OtherOptionsChangeNothing) {
  const std::string archive =
      tar_archive(
      {tar_file("dir/"), tar_file("dir/file", varied_text(1500, 28)), tar_file("../escape", "x")});
  const std::string input = gzip_member(archive);
  for (auto argv : std::vector<std::vector<std::string>>{
           {"vext", "-c"},
           {"vext", "-ctvmln"},
           {"vext", "-t", "-c", "-v"},
           {"vext", "-lmc"},
           {"vext", "-nc"},
           {"gunzip"},
           {"gunzip", "-tv"},
           {"/usr/bin/gunzip", "-m"},
       }) {
    const std::string label = ::testing::PrintToString(argv);
    for (stdin_kind from : {stdin_kind::file, stdin_kind::pipe}) {
      cli_result r = run(input, argv, from);
      EXPECT_EQ(r.status, 0) << label;
      EXPECT_EQ(r.out, archive) << label;
      EXPECT_EQ(r.err, "") << label;
    }
  }
  EXPECT_EQ(list_tree(dir.path()), "");
}

// A child's standard input cannot be made to fail mid-stream, so these run
// the program in-process over a source that fails with EIO after `good`.
cli_result run_failing(const std::string& good) {
  failing_input_stream in(good);
  output_stream out, err;
  char name[] = "vext", option[] = "-c";
  char* argv[] = {name, option, nullptr};
  cli_result result;
  result.status = run_vext(2, argv, in.get(), out.get(), err.get());
  result.out = out.contents();
  result.err = err.contents();
  return result;
}

TEST(DecompressReadError, EndsTheCopyWithAReadError) {
  const std::string data = varied_text(3000, 31);
  const std::string member = gzip_member(data);
  const std::string transparent = std::string("\x1f\0", 2) + varied_text(30000, 32);
  struct {
    const char* label;
    std::string good;
    std::string out;
  } cases[] = {
      {"inside the first header", member.substr(0, 6), ""},
      {"between members", member + member.substr(0, 4), data},
      {"inside the trailer", member.substr(0, member.size() - 2), data},
      {"transparent", transparent.substr(0, 20000), transparent.substr(0, 20000)},
  };
  for (const auto& c : cases) {
    cli_result r = run_failing(c.good);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_TRUE(r.out == c.out) << c.label;
    EXPECT_EQ(r.err, read_error) << c.label;
  }
  // Past the data's end nothing more is read: the error is never met.
  cli_result clean = run_failing(member + std::string(100, '\0'));
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, data);
  EXPECT_EQ(clean.err, "");
}

// Files made by the real tools: the copy is byte-equal to gzip -dc.
void expect_copies_match_gzip(const std::vector<std::string>& commands) {
  temp_dir dir;
  const std::string d = "'" + dir.path() + "'";
  write_file(dir / "text", varied_text(300000, 29));
  ASSERT_EQ(shell("head -c 100000 /dev/urandom > " + d + "/random && cat " + d + "/text " + d +
                  "/random > " + d + "/sample"),
            0);
  for (const std::string& command : commands) {
    ASSERT_EQ(shell("cd " + d + " && { " + command +
                    "; } > input.gz && gzip -dc < input.gz > expected"),
              0)
        << command;
    cli_result r = run_vext_in(dir.path(), {"-c"}, read_file(dir / "input.gz"));
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.err, "") << command;
    EXPECT_TRUE(r.out == read_file(dir / "expected")) << command;
  }
}

TEST(RealGzipFiles, CopyMatchesGzip) {
  if (!have_tool("gzip")) GTEST_SKIP() << "gzip not installed";
  expect_copies_match_gzip({
      "gzip -c sample",      // stored name
      "gzip -n -c sample",   // no name
      "gzip -N -c sample",
      "gzip -9 -c sample",
      "gzip -1 -c < sample",
      "gzip -c text > a && gzip -9 -c random > b && cat a b a",
  });
}

TEST(RealGzipFiles, CopyMatchesGzipForPigzFiles) {
  if (!have_tool("gzip") || !have_tool("pigz")) GTEST_SKIP() << "gzip or pigz not installed";
  expect_copies_match_gzip({
      "pigz -c sample",
      "pigz -c -b 128 -p 2 sample",
      "pigz -c -i -9 sample",
      "pigz -c text > a && pigz -c -11 -b 32 random > b && cat a b",
  });
}

// Archives made by tar czf extract as tar itself extracts them.
TEST(RealGzipFiles, TarCzfArchivesExtract) {
  if (!have_tool("tar") || !have_tool("gzip")) GTEST_SKIP() << "tar or gzip not installed";
  temp_dir dir;
  const std::string d = "'" + dir.path() + "'";
  write_file(dir / "text", varied_text(100000, 30));
  ASSERT_EQ(shell("cd " + d + " && mkdir -p src/sub/deeper && : > src/empty && "
                  "printf x > src/one && head -c 511 text > src/sub/a && "
                  "head -c 512 text > src/sub/b && head -c 513 text > src/sub/deeper/c && "
                  "cp text src/big && chmod 0755 src/sub/b && chmod 0600 src/one && "
                  "tar czf x.tgz src && mkdir expected && tar xzf x.tgz -C expected"),
            0);
  temp_dir work;
  cli_result r = run_vext_in(work.path(), {}, read_file(dir / "x.tgz"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_tree(work.path()), list_tree(dir / "expected"));
  for (const char* path : {"src/empty", "src/one", "src/sub/a", "src/sub/b",
                           "src/sub/deeper/c", "src/big"}) {
    const std::string expected = dir / ("expected/" + std::string(path));
    EXPECT_TRUE(read_file(work / path) == read_file(expected)) << path;
    EXPECT_EQ(file_mode(work / path), file_mode(expected)) << path;
  }
}

}  // namespace
