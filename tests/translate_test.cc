// Character-set translation: the text/binary decision on data records, the
// translation of header records in the walk, what is never translated, and
// the table each build starts with.
//
// An EBCDIC build cannot read the ASCII archives made here end to end: its
// comparisons expect native characters. So the header and data paths run
// in-process with a table of the test's own, whose images are ASCII too.
#include "charset/translate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "walk/walk.h"
#include "charset/tables.h"
#include "input/record_reader.h"
#include "input/gz_reader.h"
#include "main/decompress.h"
#include "main/run.h"
#include "support/gzip_builder.h"
#include "support/memory_stream.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/wired_run.h"

namespace {

using table_type = std::array<unsigned char, 256>;

// The test's table; every byte not named here stays (digits, '/', '.', NUL).
table_type make_test_table() {
  table_type table;
  for (int b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b);
  // Letters change case, so names, the magic and type flags visibly change.
  for (int c = 'a'; c <= 'z'; ++c) {
    table[c] = static_cast<unsigned char>(c - 'a' + 'A');
    table[c - 'a' + 'A'] = static_cast<unsigned char>(c);
  }
  // The checksum field must count as ASCII blanks, not as the table's image
  // of a blank.
  table[' '] = '_';
  table['_'] = ' ';
  // Short files are judged by their bytes' images, not by the bytes.
  table['\n'] = 0x85;
  table[0x85] = '\n';
  // A checksum field written in these reads only once it is translated.
  for (int d = 0; d < 8; ++d) table[0xB0 + d] = static_cast<unsigned char>('0' + d);
  return table;
}

const table_type test_table = make_test_table();

std::string translated(const std::string& bytes) {
  std::string out = bytes;
  for (char& c : out) c = static_cast<char>(test_table[static_cast<unsigned char>(c)]);
  return out;
}

// --- the decision on data records ---------------------------------------

struct decision_case {
  std::string label;
  uint32_t size;
  std::string start;  // the record's first bytes
  char filler;        // the rest of the record
  bool text;
};

std::string record_of(const std::string& start, char filler) {
  std::string record = start.substr(0, record_size);
  record.resize(record_size, filler);
  return record;
}

void expect_decision(const decision_case& c) {
  SCOPED_TRACE(c.label);
  const std::string before = record_of(c.start, c.filler);
  std::string record = before;
  content_state state = initial_content_state(test_table.data());
  ASSERT_EQ(state, content_state::undecided);
  convert_data_record(test_table.data(), &state,
                      reinterpret_cast<unsigned char*>(&record[0]), c.size);
  EXPECT_EQ(state, c.text ? content_state::text : content_state::binary);
  // Text records are translated whole, past the end of the file included.
  EXPECT_EQ(record, c.text ? translated(before) : before);
}

TEST(ConvertDataRecord, ShortFilesAreTextOnlyWhenAllNewlines) {
  const decision_case cases[] = {
      {"one byte whose image is the newline", 1, "\x85", '\0', true},
      {"a line feed whose image is not", 1, "\n", '\0', false},
      {"two newlines, bytes past the end unlooked at", 2, "\x85\x85", 'q', true},
      {"three newlines", 3, "\x85\x85\x85", '\0', true},
      {"one letter", 1, "a", '\x85', false},
      {"a two-letter word", 2, "ab", '\x85', false},
      {"newline, then a letter", 2, "\x85" "a", '\x85', false},
      {"letter first", 3, "a\x85\x85", '\x85', false},
      {"a text character whose image is no newline", 3, "\t\x85\x85", '\x85', false},
  };
  for (const decision_case& c : cases) expect_decision(c);
}

TEST(ConvertDataRecord, LongerFilesAreJudgedByTheirFirstBytesAsRead) {
  std::string text_classes;
  for (int b = 9; b <= 13; ++b) text_classes += static_cast<char>(b);
  text_classes += '\x1b';
  for (int b = 32; b <= 126; ++b) text_classes += static_cast<char>(b);

  const decision_case cases[] = {
      {"four printable characters", 4, "abcd", '\0', true},
      {"four line feeds are text characters", 4, "\n\n\n\n", 'z', true},
      {"four bytes whose image is the newline are not", 4, "\x85\x85\x85\x85", 'z', false},
      {"every text character", static_cast<uint32_t>(text_classes.size()), text_classes,
       '\0', true},
      {"only the file's bytes are scanned", 10, "aaaaaaaaaa", '\0', true},
      {"non-text byte among ten", 10, "aaaa\x01" "aaaaa", 'z', false},
      {"non-text byte at 255, the last scanned", 600, std::string(255, 'a') + '\0', 'z',
       false},
      {"non-text byte at 256 is past the scan; translated all the same", 600,
       std::string(256, 'a') + "\x85\x01", 'z', true},
  };
  for (const decision_case& c : cases) expect_decision(c);

  // One byte of each non-text class early in the file makes it binary.
  for (int value : {0, 1, 8, 14, 26, 28, 31, 127, 128, 0x85, 200, 255}) {
    decision_case c{"non-text byte " + std::to_string(value), 100,
                    "ab" + std::string(1, static_cast<char>(value)), 'z', false};
    expect_decision(c);
  }
}

TEST(ConvertDataRecord, DecisionOfTheFirstRecordHoldsForTheRest) {
  // Sizes of three records: 1100 bytes, then 588 and 76 remaining.
  const uint32_t remaining[] = {1100, 588, 76};
  struct {
    const char* label;
    std::string records[3];
    bool text;
  } files[] = {
      {"text, later records binary",
       {record_of("Text start\n", 'a'), record_of(std::string("\0\xff" "Bin", 5), '\x01'),
        record_of("\x85tail", '\0')},
       true},
      {"binary, later records text",
       {record_of(std::string("\0head", 5), 'a'), record_of("All text\n", 'b'),
        record_of("more", 'c')},
       false},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.label);
    content_state state = initial_content_state(test_table.data());
    for (int i = 0; i < 3; ++i) {
      std::string record = f.records[i];
      convert_data_record(test_table.data(), &state,
                          reinterpret_cast<unsigned char*>(&record[0]), remaining[i]);
      EXPECT_EQ(record, f.text ? translated(f.records[i]) : f.records[i]) << "record " << i;
    }
  }
}

TEST(ConvertDataRecord, NoTableChangesNothing) {
  content_state state = initial_content_state(nullptr);
  EXPECT_EQ(state, content_state::binary);
  const std::string before = record_of("\x85 plain text\n", 'x');
  std::string record = before;
  convert_data_record(nullptr, &state, reinterpret_cast<unsigned char*>(&record[0]), 20);
  EXPECT_EQ(record, before);
  EXPECT_EQ(state, content_state::binary);
}

// --- header and data records in the walk ---------------------------------

struct walk_result {
  bool normal_end;
  std::string out, err;
  uint32_t entries_seen;
};

walk_result walk(const std::string& archive, run_options options) {
  input_stream in(archive);
  output_stream out, err;
  wired_run run(in.get(), out.get(), err.get());
  run.options = options;
  walk_result result;
  result.normal_end = walk_archive(run.options, &run.input, &run.output);
  result.out = out.contents();
  result.err = err.contents();
  result.entries_seen = run.input.counters.entries_seen;
  return result;
}

run_options translating(bool list_only = false, bool local_only = false) {
  run_options options;
  options.translation_table = test_table.data();
  options.list_only = list_only;
  options.local_only = local_only;
  return options;
}

// Runs in a fresh temporary directory and goes back on destruction.
class in_temp_dir {
 public:
  in_temp_dir() {
    if (getcwd(previous_, sizeof previous_) == nullptr || chdir(dir_.path().c_str()) != 0)
      abort();
  }
  ~in_temp_dir() {
    if (chdir(previous_) != 0) abort();
  }
  in_temp_dir(const in_temp_dir&) = delete;
  in_temp_dir& operator=(const in_temp_dir&) = delete;
  const temp_dir& dir() const { return dir_; }

 private:
  temp_dir dir_;
  char previous_[4096];
};

void write_chksum(std::string* record, unsigned long value, unsigned char zero_digit) {
  char digits[16];
  snprintf(digits, sizeof digits, "%06lo", value);
  std::string field;
  for (const char* d = digits; *d != '\0'; ++d)
    field += static_cast<char>(zero_digit + (*d - '0'));
  field += std::string(1, '\0') + " ";
  set_field(record, 148, field);
}

TEST(HeaderTranslation, NamesTypesAndMagicAreReadTranslated) {
  tar_entry spaced = tar_file("Dir/Read Me_1.txt", "x");
  // The magic is compared after translation: "USTAR" is the ustar magic
  // here and "ustar" is not.
  tar_entry translated_magic = tar_file("Name");
  translated_magic.prefix = "PRE/Fix";
  std::string magic_header = tar_header(translated_magic);
  set_field(&magic_header, 257, std::string("USTAR\0", 6));
  set_checksum(&magic_header);
  tar_entry plain_magic = tar_file("Other");
  plain_magic.prefix = "IGNORED";
  tar_entry link = tar_file("Link", "", '2');
  link.linkname = "Target";

  std::string archive = tar_header(spaced) + data_records("x") + magic_header +
                        tar_header(plain_magic) + tar_header(link) +
                        tar_header(tar_file("Sub/Dir/")) + zero_record();
  walk_result r = walk(archive, translating(/*list_only=*/true));
  EXPECT_TRUE(r.normal_end);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "dIR/rEAD_mE 1.TXT\npre/fIX/nAME\noTHER\nlINK => tARGET\nsUB/dIR\n");
  EXPECT_EQ(r.entries_seen, 5u);
}

TEST(HeaderTranslation, ChecksumIsOverTheBytesAsRead) {
  const std::string as_built = tar_header(tar_file("abc"));
  const unsigned long as_read = header_sum(as_built);
  // The sum the record would have after translation: the letters differ.
  const unsigned long after_translation = header_sum(translated(as_built));
  ASSERT_NE(as_read, after_translation);

  std::string foreign_digits = as_built;
  write_chksum(&foreign_digits, as_read, 0xB0);
  std::string sum_after_translation = as_built;
  write_chksum(&sum_after_translation, after_translation, '0');

  const std::string mismatch = "check sum " + std::to_string(as_read) + " != " +
                               std::to_string(after_translation) + "\n";
  struct {
    const char* label;
    std::string archive;
    bool with_table;
    bool normal_end;
    std::string err;
  } cases[] = {
      {"sum as read, field counted as ASCII blanks", as_built + zero_record(), true, true,
       ""},
      {"field in bytes whose images are digits", foreign_digits + zero_record(), true,
       true, ""},
      {"same field without a table reads as 0", foreign_digits + zero_record(), false,
       false, "vext: not a tar archive\ncheck sum " + std::to_string(as_read) + " != 0\n"},
      {"sum that matches only after translation", sum_after_translation, true, false,
       "vext: not a tar archive\n" + mismatch},
      {"the same in a later header", as_built + sum_after_translation, true, false,
       "vext: archive corrupted\n" + mismatch},
  };
  for (const auto& c : cases) {
    run_options options = translating(/*list_only=*/true);
    if (!c.with_table) options.translation_table = nullptr;
    walk_result r = walk(c.archive, options);
    EXPECT_EQ(r.normal_end, c.normal_end) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
  }
}

TEST(HeaderTranslation, ExtractionTranslatesTextFilesOnly) {
  const std::string text = "Hello, World\nBye_now\n";
  const std::string binary = std::string("\x89PNG\r\n\x1a\n\0Data", 13);
  // Both decided on their first record; the second record would be judged
  // the other way on its own.
  std::string long_text = std::string(256, 'a') + std::string("\0\xff\x85", 3);
  long_text.resize(512, 'Q');
  long_text += std::string("\x01\x02", 2) + std::string(900, 'Q');
  std::string long_binary = binary;
  long_binary.resize(512, 'b');
  long_binary += "All text\n";
  tar_entry dir = tar_file("Docs/", "", '5');
  dir.mode = 0750;
  tar_entry script = tar_file("Docs/Run.SH", "echo Hi\n");
  script.mode = 0755;
  std::string archive = tar_archive({
      dir,
      tar_file("Docs/Read Me.TXT", text),
      tar_file("Docs/Image.BIN", binary),
      script,
      tar_file("Empty"),
      tar_file("Nl", "\x85"),
      tar_file("Word", "ab"),
      tar_file("Long", long_text),
      tar_file("Odd", "Skipped DATA", 'q'),
      tar_file("Bin2", long_binary),
      tar_file("Text2", text),
  });

  in_temp_dir here;
  walk_result r = walk(archive, translating());
  EXPECT_TRUE(r.normal_end);
  EXPECT_EQ(r.err, "vext: oDD: file type Q ignored\n");
  const temp_dir& d = here.dir();
  EXPECT_EQ(list_tree(d.path()),
            "bIN2\ndOCS/\ndOCS/iMAGE.bin\ndOCS/rEAD_mE.txt\ndOCS/rUN.sh\neMPTY\nlONG\nnL\n"
            "tEXT2\nwORD\n");
  EXPECT_EQ(read_file(d / "dOCS/rEAD_mE.txt"), "hELLO,_wORLD\x85" "bYE NOW\x85");
  EXPECT_EQ(read_file(d / "dOCS/iMAGE.bin"), binary);
  EXPECT_EQ(read_file(d / "dOCS/rUN.sh"), translated("echo Hi\n"));
  EXPECT_TRUE(is_regular_file(d / "eMPTY"));
  EXPECT_EQ(read_file(d / "eMPTY"), "");
  EXPECT_EQ(read_file(d / "nL"), "\n");
  EXPECT_EQ(read_file(d / "wORD"), "ab");
  EXPECT_EQ(read_file(d / "lONG"), translated(long_text));
  // Each file is decided afresh, on its first record only.
  EXPECT_EQ(read_file(d / "bIN2"), long_binary);
  EXPECT_EQ(read_file(d / "tEXT2"), translated(text));
  EXPECT_EQ(file_mode(d / "dOCS"), 0750);
  EXPECT_EQ(file_mode(d / "dOCS/rUN.sh"), 0755);
}

TEST(HeaderTranslation, SkippedDataKeepsTheWalkInStep) {
  // Data that reads as a header, before or after translation, must be
  // skipped by size and never looked at.
  const std::string inner = tar_header(tar_file("Inner")) + tar_header(tar_file("iNNER"));
  std::string archive = tar_archive({
      tar_file("../Out", inner),
      tar_file("Odd", inner, 'q'),
      tar_file("Next", "Last line\n"),
  });

  {
    in_temp_dir here;
    walk_result r = walk(archive, translating(/*list_only=*/false, /*local_only=*/true));
    EXPECT_TRUE(r.normal_end);
    EXPECT_EQ(r.err, "vext: ../oUT: non-local path rejected\nvext: oDD: file type Q ignored\n");
    EXPECT_EQ(list_tree(here.dir().path()), "nEXT\n");
    EXPECT_EQ(read_file(here.dir() / "nEXT"), translated("Last line\n"));
  }
  {
    in_temp_dir here;
    walk_result r = walk(archive, translating(/*list_only=*/true));
    EXPECT_TRUE(r.normal_end);
    EXPECT_EQ(r.out, "../oUT\noDD\nnEXT\n");
    EXPECT_EQ(list_tree(here.dir().path()), "");
  }
}

// --- never translated ------------------------------------------------------

// `text` as an archive would store it for `table` to turn into the
// characters this build compares with: each byte's first preimage.
std::string stored_for(const unsigned char* table, const std::string& text) {
  std::string stored;
  for (char c : text) {
    int b = 0;
    while (b < 256 && table[b] != static_cast<unsigned char>(c)) ++b;
    EXPECT_LT(b, 256) << "no byte of the table gives " << static_cast<int>(c);
    stored += static_cast<char>(b);
  }
  return stored;
}

// An old GNU sparse map holds numbers, in base-256 where they are large:
// it is read as stored, like the header's other numeric fields, through
// each real table, from an archive whose characters are stored for it.
TEST(Untranslated, OldGnuSparseMaps) {
  auto base256 = [](uint64_t value) {
    std::string field(12, '\0');
    field[0] = static_cast<char>(0x80);
    for (int i = 11; i >= 4; --i, value >>= 8) field[i] = static_cast<char>(value & 0xff);
    return field;
  };
  const std::string octal_4096 = std::string("00000010000") + '\0';
  const std::string octal_1 = std::string("00000000001") + '\0';
  const uint64_t real_size = 70000;
  for (const unsigned char* table : {ascii_to_ebcdic, ascii_to_ibm, latin1_to_ibm1047}) {
    std::string header = tar_header(tar_file("sparse", "abcdef", 'S'));
    // The fields that hold characters, stored for the table.
    set_field(&header, 0, stored_for(table, header.substr(0, 108)));
    set_field(&header, 156, stored_for(table, header.substr(156, 329 - 156)));
    set_field(&header, 386, base256(0) + base256(3) + octal_4096 + base256(2));
    header[482] = 1;  // an extension record follows
    set_field(&header, 483, base256(real_size));
    char sum[8];
    snprintf(sum, sizeof sum, "%06lo", header_sum(header));
    set_field(&header, 148, stored_for(table, std::string(sum) + '\0' + ' '));
    std::string extension(512, '\0');
    set_field(&extension, 0, base256(65536) + octal_1);
    const std::string archive = header + extension + data_records("abcdef") + zero_record();

    run_options options;
    options.translation_table = table;
    options.list_only = true;
    options.verbose = true;
    walk_result listed = walk(archive, options);
    EXPECT_TRUE(listed.normal_end);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.out, "-rw-r--r--      70000 sparse\n");

    in_temp_dir here;
    options.list_only = false;
    options.verbose = false;
    walk_result extracted = walk(archive, options);
    EXPECT_TRUE(extracted.normal_end);
    EXPECT_EQ(extracted.err, "");
    std::string expected(real_size, '\0');
    expected.replace(0, 3, "abc");
    expected.replace(4096, 2, "de");
    expected.replace(65536, 1, "f");
    EXPECT_TRUE(read_file(here.dir() / "sparse") == expected);
  }
}

TEST(Untranslated, DecompressOnlyOutput) {
  const std::string text = "Plain Text_with a newline\n" + std::string("\x85\xb0", 2);
  input_stream in(gzip_member(text));
  output_stream out, err;
  wired_run run(in.get(), out.get(), err.get(), true);
  run.options = translating();
  run.options.decompress_only = true;
  ASSERT_NE(run.reader, nullptr);
  EXPECT_EQ(decompress_to_output(run.reader, run.output), 0);
  EXPECT_EQ(out.contents(), text);
  EXPECT_EQ(err.contents(), "");
}

// --- the table this build starts with ---------------------------------------

struct run_result {
  int status;
  std::string out, err, tree;
  std::vector<std::string> contents;  // of the regular files, in tree order
};

// The whole program in-process, so that no -n is added for it.
run_result run_in_process(std::vector<std::string> args, const std::string& input) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  in_temp_dir here;
  input_stream in(input);
  output_stream out, err;
  run_result result;
  result.status = run_vext(static_cast<int>(args.size()), argv.data(), in.get(), out.get(),
                           err.get());
  result.out = out.contents();
  result.err = err.contents();
  result.tree = list_tree(here.dir().path());
  size_t start = 0;
  for (size_t end; (end = result.tree.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string item = result.tree.substr(start, end - start);
    if (is_regular_file(here.dir() / item)) result.contents.push_back(read_file(here.dir() / item));
  }
  return result;
}

TEST(NativeTable, RealArchiveWithAndWithoutN) {
  if (!have_tool("tar") || !have_tool("gzip")) GTEST_SKIP() << "tar or gzip not installed";
  temp_dir source;
  ASSERT_EQ(shell("cd '" + source.path() +
                  "' && mkdir -p src/Sub && printf 'Hello\\nWorld\\n' > src/Notes.txt && "
                  "printf 'ab' > src/Sub/short && : > src/empty && "
                  "printf '\\000\\001\\377 binary' > src/Sub/Data.bin && "
                  "ln -s Notes.txt src/link && "
                  "tar --format=ustar -cf - src | gzip -c > a.tgz && gzip -dc a.tgz > a.tar && "
                  "mkdir expected && cd expected && tar -xf ../a.tar && rm src/link"),
            0);
  const std::string archive = read_file(source / "a.tgz");
  run_result without_n = run_in_process({"vext", "-v"}, archive);
  run_result with_n = run_in_process({"vext", "-nv"}, archive);

  EXPECT_EQ(with_n.status, 0);
  EXPECT_EQ(with_n.err, "vext: src/link: file type 2 ignored\n7 files, 11 blocks\n");
  EXPECT_EQ(with_n.tree, list_tree(source / "expected"));
  EXPECT_EQ(with_n.contents,
            (std::vector<std::string>{"Hello\nWorld\n", std::string("\0\1\377 binary", 10),
                                      "ab", ""}));

  if (native_translation_table() == nullptr) {
    EXPECT_EQ(without_n.status, with_n.status);
    EXPECT_EQ(without_n.out, with_n.out);
    EXPECT_EQ(without_n.err, with_n.err);
    EXPECT_EQ(without_n.tree, with_n.tree);
    EXPECT_EQ(without_n.contents, with_n.contents);
  } else {
    // The digits of the first checksum field become native digits, which
    // are no ASCII digits, so the stored sum reads as 0.
    EXPECT_EQ(without_n.status, 1);
    EXPECT_EQ(without_n.err.rfind("vext: not a tar archive\ncheck sum ", 0), 0u)
        << without_n.err;
    EXPECT_EQ(without_n.err.substr(without_n.err.size() - 6), " != 0\n");
    EXPECT_EQ(without_n.tree, "");
  }

  // The decoded stream of decompress-only mode is the archive as stored.
  run_result copy = run_in_process({"vext", "-c"}, archive);
  EXPECT_EQ(copy.status, 0);
  EXPECT_EQ(copy.out, read_file(source / "a.tar"));
}

}  // namespace
