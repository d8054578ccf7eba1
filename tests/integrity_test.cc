// Damaged and truncated gzip archives through the program: a wrong CRC-32
// or ISIZE, a cut trailer, a cut anywhere. None ends with status 0; the
// entries before the damage are extracted or listed, and -c writes every
// byte of the damaged member before its message. Good archives, also with
// zeros after them, end silently as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/inflater.h"
#include "support/cli_runner.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

struct ran {
  cli_result result;
  std::string tree;  // what extraction left; empty for -t and -c
};

ran run_mode(const std::string& mode, const std::string& input) {
  temp_dir here;
  std::vector<std::string> args;
  if (!mode.empty()) args.push_back(mode);
  ran r{run_vext_in(here.path(), args, input), ""};
  r.tree = list_tree(here.path());
  return r;
}

// Two members: the first holds entries a and b, the second c and d, the
// end records and zeros that pad the archive, as tar's blocking does, so
// that the last member goes on well past the zero record.
struct two_member_archive {
  std::string first_tar, second_tar;
};

two_member_archive make_archive() {
  const std::string all = tar_archive({tar_file("a", varied_text(700, 61)),
                                       tar_file("b", varied_text(1024, 62)),
                                       tar_file("c", varied_text(300, 63)),
                                       tar_file("d", varied_text(2000, 64))}) +
                          std::string(8 * 512, '\0');
  const size_t first_size = (1 + 2) * 512 + (1 + 2) * 512;  // a and b, headers and data
  return {all.substr(0, first_size), all.substr(first_size)};
}

TEST(IntegrityTest, DamagedTrailers) {
  const two_member_archive tar = make_archive();
  gzip_member_options wrong_crc, wrong_isize, both_wrong;
  wrong_crc.wrong_crc = true;
  wrong_isize.wrong_isize = true;
  both_wrong.wrong_crc = both_wrong.wrong_isize = true;
  const std::string crc = "vext: crc error\n", length = "vext: length error\n";
  const std::string good_first = gzip_member(tar.first_tar);
  const std::string good_second = gzip_member(tar.second_tar);
  struct {
    const char* label;
    std::string input;
    std::string err;          // extraction and -t
    std::string listed;       // -t and -v: the entries before the damage
    std::string copy_err;     // -c
    std::string copied;       // -c: every byte of the damaged member
  } cases[] = {
      {"wrong CRC in the first member", gzip_member(tar.first_tar, wrong_crc) + good_second,
       crc, "a\nb\n", crc, tar.first_tar},
      {"wrong ISIZE in the first member", gzip_member(tar.first_tar, wrong_isize) + good_second,
       length, "a\nb\n", length, tar.first_tar},
      {"both wrong in the first member: the CRC is told",
       gzip_member(tar.first_tar, both_wrong) + good_second, crc, "a\nb\n", crc, tar.first_tar},
      {"wrong CRC in the last member", good_first + gzip_member(tar.second_tar, wrong_crc), crc,
       "a\nb\nc\nd\n", crc, tar.first_tar + tar.second_tar},
      {"wrong ISIZE in the last member", good_first + gzip_member(tar.second_tar, wrong_isize),
       length, "a\nb\nc\nd\n", length, tar.first_tar + tar.second_tar},
  };
  for (const auto& c : cases) {
    ran extracted = run_mode("-v", c.input);
    EXPECT_EQ(extracted.result.status, 1) << c.label;
    EXPECT_EQ(extracted.result.out, c.listed) << c.label;
    EXPECT_EQ(extracted.result.err, c.err) << c.label;  // no summary
    EXPECT_EQ(extracted.tree, c.listed) << c.label;

    ran listed = run_mode("-t", c.input);
    EXPECT_EQ(listed.result.status, 1) << c.label;
    EXPECT_EQ(listed.result.out, c.listed) << c.label;
    EXPECT_EQ(listed.result.err, c.err) << c.label;

    ran copied = run_mode("-c", c.input);
    EXPECT_EQ(copied.result.status, 1) << c.label;
    EXPECT_TRUE(copied.result.out == c.copied) << c.label;
    EXPECT_EQ(copied.result.err, c.copy_err) << c.label;
  }
}

TEST(IntegrityTest, FilesBeforeTheDamageAreWhole) {
  const two_member_archive tar = make_archive();
  gzip_member_options wrong_crc;
  wrong_crc.wrong_crc = true;
  temp_dir here;
  cli_result r =
      run_vext_in(here.path(), {}, gzip_member(tar.first_tar + tar.second_tar, wrong_crc));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vext: crc error\n");
  EXPECT_EQ(read_file(here / "a"), varied_text(700, 61));
  EXPECT_EQ(read_file(here / "d"), varied_text(2000, 64));
}

// The last member's trailer cut after each of its bytes, or missing.
TEST(IntegrityTest, CutTrailers) {
  const two_member_archive tar = make_archive();
  for (int kept = 0; kept < 8; ++kept) {
    gzip_member_options cut;
    cut.trailer_bytes = kept;
    const std::string input = gzip_member(tar.first_tar) + gzip_member(tar.second_tar, cut);
    const std::string label = std::to_string(kept) + " trailer bytes";
    for (const char* mode : {"", "-t"}) {
      ran r = run_mode(mode, input);
      EXPECT_EQ(r.result.status, 1) << label << " " << mode;
      EXPECT_EQ(r.result.err, "vext: unexpected EOF\n") << label << " " << mode;
    }
    EXPECT_EQ(run_mode("", input).tree, "a\nb\nc\nd\n") << label;
    ran copied = run_mode("-c", input);
    EXPECT_EQ(copied.result.status, 1) << label;
    EXPECT_TRUE(copied.result.out == tar.first_tar + tar.second_tar) << label;
    EXPECT_EQ(copied.result.err, "vext: read error\n") << label;
  }
}

// A small archive of many entries in one member, cut after every byte: no
// cut ends with status 0, whatever mode reads it.
TEST(IntegrityTest, NoCutEndsWithStatusZero) {
  std::vector<tar_entry> entries;
  for (int i = 0; i < 24; ++i)
    entries.push_back(tar_file("f" + std::to_string(i), varied_text(40 + 13 * i, 70 + i)));
  const std::string archive = gzip_member(tar_archive(entries));
  for (size_t cut = 0; cut < archive.size(); ++cut) {
    const std::string input = archive.substr(0, cut);
    for (const char* mode : {"", "-t", "-c"}) {
      ran r = run_mode(mode, input);
      if (cut == 0) {
        EXPECT_EQ(r.result.status, 0) << "empty input, mode " << mode;
        continue;
      }
      ASSERT_EQ(r.result.status, 1) << "cut at " << cut << ", mode " << mode;
      const std::string expected =
          std::string(mode) == "-c" ? "vext: read error\n" : "vext: unexpected EOF\n";
      ASSERT_EQ(r.result.err, expected) << "cut at " << cut << ", mode " << mode;
    }
  }
}

// True when `kind` decodes `deflate` to its end.
bool decoder_accepts(inflater_kind kind, const std::string& deflate, std::string* zlib_fault) {
  inflater d;
  if (!inflater_start(&d, kind)) return false;
  std::string input = std::string(inflater_give_back_room, '\0') + deflate;
  std::vector<unsigned char> window(65536);
  d.next_in = reinterpret_cast<unsigned char*>(&input[inflater_give_back_room]);
  d.avail_in = static_cast<unsigned>(deflate.size());
  int result;
  do {
    d.next_out = window.data();
    d.avail_out = static_cast<unsigned>(window.size());
    result = inflater_run(&d);
  } while (result == Z_OK);
  if (kind == inflater_kind::zlib && d.zlib.msg != nullptr) *zlib_fault = d.zlib.msg;
  inflater_end(&d);
  return result == Z_STREAM_END;
}

// ISA-L decodes dynamic blocks whose Huffman codes zlib rejects as
// incomplete (here the literal/length or distance code). What it makes of one damaged that way is
// not the member's data, so the trailer check fails it: no build ends such
// an archive with status 0.
TEST(IntegrityTest, IncompleteCodesFailOnEveryDecoder) {
  std::vector<tar_entry> entries;
  for (int i = 0; i < 6; ++i)
    entries.push_back(tar_file("f" + std::to_string(i), varied_text(900 + 77 * i, 90 + i)));
  const std::string archive = gzip_member(tar_archive(entries));
  const size_t header = gzip_header().size();
  size_t damaged = 0, accepted_by_isal = 0;
  for (size_t at = header; at < header + 64; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string input = archive;
      input[at] = static_cast<char>(input[at] ^ (1 << bit));
      std::string fault;
      const std::string deflate = input.substr(header, input.size() - header - 8);
      if (decoder_accepts(inflater_kind::zlib, deflate, &fault) ||
          (fault != "invalid literal/lengths set" && fault != "invalid distances set"))
        continue;
      ++damaged;
      if (inflater_available(inflater_kind::isal) &&
          decoder_accepts(inflater_kind::isal, deflate, &fault))
        ++accepted_by_isal;
      const std::string where = "bit " + std::to_string(bit) + " of byte " + std::to_string(at);
      for (const char* mode : {"", "-t"}) {
        ran r = run_mode(mode, input);
        EXPECT_EQ(r.result.status, 1) << where << ", mode " << mode;
        EXPECT_NE(r.result.err, "") << where << ", mode " << mode;
      }
      ran copied = run_mode("-c", input);
      EXPECT_EQ(copied.result.status, 1) << where;
      EXPECT_TRUE(copied.result.err == "vext: read error\n" ||
                  copied.result.err == "vext: crc error\n")
          << where << ": " << copied.result.err;
    }
  }
  EXPECT_GT(damaged, 0u);
  if (inflater_available(inflater_kind::isal)) {
    EXPECT_GT(accepted_by_isal, 0u);
  }
}

TEST(IntegrityTest, GoodArchivesEndSilently) {
  const two_member_archive tar = make_archive();
  const std::string members = gzip_member(tar.first_tar) + gzip_member(tar.second_tar);
  struct {
    const char* label;
    std::string input;
  } cases[] = {
      {"two members", members},
      {"one member", gzip_member(tar.first_tar + tar.second_tar)},
      {"zeros after the members", members + std::string(10240, '\0')},
      {"garbage after the members", members + "not a gzip header"},
  };
  for (const auto& c : cases) {
    ran extracted = run_mode("", c.input);
    EXPECT_EQ(extracted.result.status, 0) << c.label;
    EXPECT_EQ(extracted.result.err, "") << c.label;
    EXPECT_EQ(extracted.tree, "a\nb\nc\nd\n") << c.label;
    ran listed = run_mode("-t", c.input);
    EXPECT_EQ(listed.result.status, 0) << c.label;
    EXPECT_EQ(listed.result.out, "a\nb\nc\nd\n") << c.label;
    EXPECT_EQ(listed.result.err, "") << c.label;
    ran copied = run_mode("-c", c.input);
    EXPECT_EQ(copied.result.status, 0) << c.label;
    EXPECT_TRUE(copied.result.out == tar.first_tar + tar.second_tar) << c.label;
    EXPECT_EQ(copied.result.err, "") << c.label;
  }
}

}  // namespace
