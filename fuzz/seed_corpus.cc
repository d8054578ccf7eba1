// Writes the builder-made part of the seed corpus: small gzip streams for
// the reader target, archives plain and compressed for the whole-run
// target, header records for the header target, pax data and GNU sparse
// records for the pax_sparse target and raw deflate streams for the
// decoders' target.
//   seed_corpus OUT_DIR   (OUT_DIR/gz_reader, run, header, pax_sparse and
//                          inflater exist)
#include <cstdio>
#include <string>
#include <vector>

#include "support/gzip_builder.h"
#include "support/tar_builder.h"

namespace {

// Nothing here creates directories, so dir must exist already. When the file cannot be opened,
// perror names the path, that seed is skipped and main goes on with the next one. Opening with
// "wb" empties an existing file, so a second run replaces the seeds. The bytes are written by
// count, which keeps the NULs that many seeds contain.
void write_seed(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir + "/" + name;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    perror(path.c_str());
    return;
  }
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

// Puts raw bytes into the 12-byte size field at offset 124, for sizes in a form other than the
// usual octal digits. The checksum covers that field, so it has to be set again afterwards, or the
// header would be rejected before its size was looked at.
std::string with_size_field(tar_entry e, const std::string& field) {
  std::string header = tar_header(e);
  set_field(&header, 124, field);
  set_checksum(&header);
  return header;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seed_corpus OUT_DIR\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string gz_dir = out + "/gz_reader", run_dir = out + "/run",
                    header_dir = out + "/header", pax_dir = out + "/pax_sparse",
                    inflater_dir = out + "/inflater";

  // gz_reader seeds: a 9-byte read schedule, then the stream.
  const std::string whole_records(9, '\0');
  // The length is given because the second byte is NUL: built from the bare literal, the string
  // would end after one byte and the schedule would no longer fill its 9 bytes.
  const std::string odd_sizes = std::string("\x0f\x00\x01\x07\x0d\x66\xff\x03\x02", 9);
  gzip_member_options all_flags;
  all_flags.extra = "xyz";
  all_flags.name = "name";
  all_flags.comment = "comment";
  all_flags.header_crc = true;
  gzip_member_options stored;
  stored.level = 0;
  gzip_member_options no_trailer;
  no_trailer.trailer_bytes = 0;
  gzip_member_options bad_method;
  // The gzip format defines only method 8, deflate, so this header names a method that no reader
  // can decode.
  bad_method.method = 9;
  gzip_member_options wrong_crc, wrong_isize;
  wrong_crc.wrong_crc = true;
  wrong_isize.wrong_isize = true;
  const std::string text = "The quick brown fox jumps over the lazy dog.\n";
  const std::string member = gzip_member(text);
  // The first of each pair becomes the file name. A gzip trailer has 8 bytes, a 4-byte CRC and
  // then a 4-byte length. Cutting 12 bytes from the end therefore removes the trailer and the last
  // 4 bytes of deflate data, while cutting 3 leaves the CRC whole and one byte of the length.
  // "transparent" shares only the first of gzip's two magic bytes, 0x1f 0x8b.
  const std::vector<std::pair<std::string, std::string>> streams = {
      {"one_member", member},
      {"two_members", member + gzip_member(std::string(700, 'b'))},
      {"all_flags", gzip_member(text, all_flags)},
      {"stored", gzip_member(text, stored)},
      {"no_trailer", gzip_member(text, no_trailer)},
      {"trailing_zeros", member + std::string(16, '\0')},
      {"bad_method", gzip_member(text, bad_method)},
      {"cut_in_deflate", member.substr(0, member.size() - 12)},
      {"transparent", std::string("\x1f\x41plain bytes")},
      {"magic_only", std::string("\x1f")},
      {"zeros", gzip_member(std::string(20000, '\0'), {})},
      {"wrong_crc_first", gzip_member(std::string(1000, 'c'), wrong_crc) + member},
      {"wrong_isize_last", member + gzip_member(text, wrong_isize)},
      {"cut_in_trailer", member.substr(0, member.size() - 3)},
  };
  // Each stream is written twice, behind one schedule and then the other, so the same data is read
  // in different pieces.
  for (const auto& s : streams) {
    write_seed(gz_dir, s.first, whole_records + s.second);
    write_seed(gz_dir, s.first + "_odd", odd_sizes + s.second);
  }

  // Whole-run seeds.
  tar_entry prefixed = tar_file("name", "in prefix");
  // Joined with a slash, prefix and name make a path of 150 + 1 + 4 = 155 characters, more than
  // the 100-byte name field could hold alone.
  prefixed.prefix = std::string(150, 'p');
  tar_entry link = tar_file("link", "", '2');
  link.linkname = "target";
  tar_entry old = tar_file("v7", "pre-POSIX");
  old.ustar = false;
  tar_entry huge = tar_file("huge");
  // This is 37777777777 in octal, which exactly fills the 11 digits of a size field. The archive
  // made from it below holds only 1024 bytes of data.
  huge.declared_size = 0xFFFFFFFFLL;
  const std::string basic = tar_archive({tar_file("dir/", "", '5'), tar_file("dir/file", text),
                                         tar_file("dir/sub/deep", std::string(1500, 'z'))});
  // The split at 700 falls inside the second header, bytes 512 to 1023, so that header spans two
  // gzip members. The base-256 size is 0x1000, 4096 bytes, with data for one byte behind it. Each
  // pax length counts its own digits, the space and the newline: "17 path=pax/name" is 2 + 1 + 13
  // + 1. Sparse data must add up to its map: in the 1.0 seed, 3 bytes at 0 and 3 at 9997 take the
  // six bytes "abcxyz" and end at the real size, 10000.
  const std::vector<std::pair<std::string, std::string>> archives = {
      {"basic.tar", basic},
      {"basic.tgz", gzip_member(basic)},
      {"split_members.tgz", gzip_member(basic.substr(0, 700)) + gzip_member(basic.substr(700))},
      {"types.tar", tar_archive({link, tar_file("hard", "", '1'), tar_file("fifo", "", '6'),
                                 tar_file("dev", "", '3'), tar_file("slash/", "", '0')})},
      {"paths.tar", tar_archive({prefixed, old, tar_file("a//b", "x"), tar_file("../up", "u"),
                                 tar_file("/abs", "a"), tar_file("a/../../b", "b"),
                                 tar_file(std::string(100, 'n'), "full name")})},
      {"huge_size.tar", tar_header(huge) + std::string(1024, 'd')},
      {"base256_size.tar",
       with_size_field(tar_file("b256", "x"), std::string("\x80\0\0\0\0\0\0\0\0\0\x10\0", 12)) +
           data_records("x")},
      {"cut_data.tgz", gzip_member(tar_header(tar_file("cut", std::string(5000, 'c'))) +
                                   std::string(1000, 'c'))},
      {"empty.tar", zero_record()},
      {"long_names.tar",
       tar_archive({tar_file("././@LongLink", std::string(300, 'L') + std::string(1, '\0'), 'L'),
                    tar_file("cut", "long"),
                    tar_file("././@LongLink", "far/target" + std::string(1, '\0'), 'K'),
                    tar_file("ln", "", '2')})},
      {"pax_records.tar",
       tar_archive({tar_file("g", "22 comment=global hdr\n", 'g'),
                    tar_file("x", "17 path=pax/name\n9 size=3\n21 mtime=1.500000000\n", 'x'),
                    tar_file("short", "abc"), tar_file("acl/", "user::rwx\n", 'A'),
                    tar_file("after", "a")})},
      {"pax_sparse_1_0.tar",
       tar_archive({tar_file("x",
                             "22 GNU.sparse.major=1\n22 GNU.sparse.minor=0\n"
                             "22 GNU.sparse.name=sp\n29 GNU.sparse.realsize=10000\n",
                             'x'),
                    tar_file("GNUSparseFile.0/sp", data_records("2\n0\n3\n9997\n3\n") + "abcxyz")})},
      {"pax_sparse_0_1.tar",
       tar_archive({tar_file("x", "27 GNU.sparse.size=1000000\n31 GNU.sparse.map=0,2,999998,2\n", 'x'),
                    tar_file("sp", "abcd")})},
  };
  // The whole-run target hands its input to the program unchanged, so these files carry no control
  // bytes in front.
  for (const auto& a : archives) write_seed(run_dir, a.first, a.second);

  // Header seeds: single records.
  std::string blank_sum = tar_header(tar_file("blank"));
  // The checksum field is overwritten after the header is complete and is deliberately not
  // computed again.
  set_field(&blank_sum, 148, std::string(8, ' '));
  std::string digit_sum = tar_header(tar_file("digits"));
  // Eight octal sevens are 16777215, while 512 bytes can add up to at most 512 * 255 = 130560, so
  // this checksum cannot match. The digits also leave no room for a terminator.
  set_field(&digit_sum, 148, "77777777");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"file", tar_header(tar_file("dir/file", text))},
      {"prefixed", tar_header(prefixed)},
      {"trailing_slash", tar_header(tar_file("x/y/", "", '0'))},
      {"v7", tar_header(old)},
      {"dotdot", tar_header(tar_file("a/../b"))},
      {"absolute", tar_header(tar_file("/etc/passwd"))},
      {"blank_checksum", blank_sum},
      {"digit_checksum", digit_sum},
  };
  for (const auto& h : headers) write_seed(header_dir, h.first, h.second);

  // inflater seeds: a byte for the input block size, then raw deflate data
  // and bytes after it, as a trailer would follow.
  const std::string after = "TRAILER!";
  const std::string varied = varied_text(3000, 1);
  const std::vector<std::pair<std::string, std::string>> deflate_streams = {
      {"text", raw_deflate(text)},
      {"varied", raw_deflate(varied)},
      {"varied_best", raw_deflate(varied, 9)},
      {"stored", raw_deflate(varied, 0)},
      {"runs", raw_deflate(std::string(5000, 'r') + text)},
      {"flushed", raw_deflate_flushed(varied)},
      {"empty", raw_deflate("")},
  };
  // The two files differ only in the first byte. It is built with a count because the literal "\0"
  // would convert to an empty string.
  for (const auto& s : deflate_streams) {
    write_seed(inflater_dir, s.first, std::string(1, '\0') + s.second + after);
    write_seed(inflater_dir, s.first + "_small_blocks", std::string(1, '\x0c') + s.second + after);
  }

  // pax_sparse seeds: two control bytes, then pax data that also serve,
  // padded, as an 'S' header and an extension record.
  std::string sparse_header(1024, '\0');
  // These are the map slots of an old GNU sparse header, offset and length in turn, 12 bytes
  // apart. Eleven octal digits leave the twelfth byte as the NUL that ends the field. The map
  // reads 5 bytes at 0 and 3 bytes at 512, octal 1000.
  set_field(&sparse_header, 386, "00000000000");
  set_field(&sparse_header, 398, "00000000005");
  set_field(&sparse_header, 410, "00000001000");
  set_field(&sparse_header, 422, "00000000003");
  // A nonzero byte here announces an extension record, which is the second half of the string. The
  // real size after it is octal 10000, 4096 bytes, and the extension's slot, 4 bytes at 1024, lies
  // within it.
  sparse_header[482] = 1;
  set_field(&sparse_header, 483, "00000010000");
  set_field(&sparse_header, 512, "00000002000");
  set_field(&sparse_header, 524, "00000000004");
  // The same flag inside the extension record, at its offset 504, announces yet another one, and
  // the string ends there.
  sparse_header[512 + 504] = 1;
  // The 0.0 and 0.1 seeds describe the same data, 5 bytes at 0 and 3 at 1000, first as repeated
  // offset and numbytes records and then as one list. The list adds an empty region at 9999.
  const std::vector<std::pair<std::string, std::string>> pax_seeds = {
      {"names_and_numbers", "30 mtime=1700000000.123456789\n12 uid=1000\n13 size=4096\n"
                            "17 path=dir/file\n19 linkpath=target\n14 uname=root\n"},
      {"sparse_0_0", "25 GNU.sparse.size=10000\n23 GNU.sparse.offset=0\n"
                     "25 GNU.sparse.numbytes=5\n26 GNU.sparse.offset=1000\n"
                     "25 GNU.sparse.numbytes=3\n"},
      {"sparse_0_1", "25 GNU.sparse.size=10000\n36 GNU.sparse.map=0,5,1000,3,9999,0\n"},
      {"sparse_1_0", "22 GNU.sparse.major=1\n22 GNU.sparse.minor=0\n"
                     "29 GNU.sparse.realsize=10000\n23 GNU.sparse.name=a/b\n"},
      {"leading_zeros", "0000035 size=000000000000000000005\n"},
      {"gnu_slots", sparse_header},
  };
  for (const auto& p : pax_seeds) write_seed(pax_dir, p.first, std::string("\x5a\x03", 2) + p.second);
  return 0;
}
