// What vext writes for a person to read. Names holding control characters
// (escape sequences that erase lines, retitle the window or set the paste
// buffer) are masked when the stream is a terminal, checked here through a
// pseudo-terminal, and go out exactly as stored into a pipe or a file.
// Last, the meter's line stays as wide as its widest line, so a long plain
// tar writes a bounded amount to standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "charset/tables.h"
#include "diagnostics.h"
#include "terminal_text.h"
#include "support/cli_runner.h"
#include "support/memory_stream.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/wired_run.h"

namespace {

enum class terminal_on { out, err };

struct terminal_run {
  int status = -1;
  std::string terminal;  // what the pseudo-terminal received
  std::string other;     // the other stream, written to a file
};

// Runs vext with `args` on `input` in `cwd`, with standard output or
// standard error on a pseudo-terminal in raw mode (no newline translation).
terminal_run run_on_terminal(terminal_on which, const std::string& cwd,
                             const std::vector<std::string>& args, const std::string& input) {
  cli_run run = vext_run(cwd, args, input);
  run.terminal = which == terminal_on::out ? terminal_stream::out : terminal_stream::err;
  run.unwrapped = true;
  const cli_result r = run_cli(run);
  if (which == terminal_on::out) return {r.status, r.out, r.err};
  return {r.status, r.err, r.out};
}

// A name as a terminal shows it: each control character of the build's
// native set as '?'.
std::string masked(std::string text) {
  for (char& c : text)
    if (is_native_control(static_cast<unsigned char>(c))) c = '?';
  return text;
}

// Clears the screen, sets the window title, sets the paste buffer (OSC 52),
// moves the cursor up, erases the line; then DEL and a C1 CSI.
const std::string hostile = "a\x1b[2J\x1b]0;owned\x07\x1b]52;c;cm0gLXJmIH4=\x07\x1b[1A\r\x1b[2Kb\x7f\x9b" "c";

tar_entry named(const std::string& name, char typeflag = '0', const std::string& link = "") {
  tar_entry e = tar_file(name, "", typeflag);
  e.linkname = link;
  e.mode = 0644;
  return e;
}

TEST(TerminalNames, ListingAndNamesOnAStandardOutputTerminal) {
  const std::string archive =
      tar_archive({named(hostile), named("l", '2', hostile), named("h", '1', hostile)});
  struct {
    std::vector<std::string> args;
    std::string shown;  // with `N` for the masked name
  } cases[] = {
      {{"-t"}, "N\nl => N\nh == N\n"},
      {{"-tv"},
       "-rw-r--r--          0 N\nlrw-r--r--          0 l => N\nhrw-r--r--          0 h == N\n"},
  };
  for (const auto& c : cases) {
    temp_dir here;
    std::string expected = c.shown;
    for (size_t at; (at = expected.find('N')) != std::string::npos;)
      expected.replace(at, 1, masked(hostile));
    terminal_run r = run_on_terminal(terminal_on::out, here.path(), c.args, archive);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.terminal, expected) << label;
    // Through a file the same listing keeps every byte.
    std::string raw = c.shown;
    for (size_t at; (at = raw.find('N')) != std::string::npos;) raw.replace(at, 1, hostile);
    cli_result to_file = run_vext_in(here.path(), c.args, archive, stdin_kind::file);
    EXPECT_EQ(to_file.out, raw) << label;
    // And through a pipe, as "vext -t | cat -v" reads it.
    write_file(here / "input", archive);
    std::string command = "'" + vext_binary() + "'" + (cli_adds_no_translation() ? " -n" : "");
    for (const std::string& arg : c.args) command += " " + arg;
    ASSERT_EQ(shell("cd '" + here.path() + "' && " + command + " < input 2>/dev/null | cat > piped"), 0);
    EXPECT_EQ(read_file(here / "piped"), raw) << label;
  }

  // -v names the entry on the terminal and extracts it under its own name;
  // the diagnostics go to a file, unmasked.
  temp_dir here;
  terminal_run r = run_on_terminal(terminal_on::out, here.path(), {"-v"}, archive);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.terminal, masked(hostile) + "\nl\nh\n");
  EXPECT_EQ(r.other, "vext: l: file type 2 ignored\nvext: h: file type 1 ignored\n3 files, 4 blocks\n");
  EXPECT_TRUE(is_regular_file(here / hostile));
}

std::string as_stored(std::string text) { return text; }

// The lines of the run below, each name shown by `show`.
std::string diagnostics_naming(std::string (*show)(std::string)) {
  return "vext: " + show(hostile) + ": file type " + show("2") + " ignored\n" +
         "vext: " + show("../" + hostile) + ": non-local path rejected\n" +
         "vext: warning: " + show(hostile + "/inside") + ": cannot create file\n" +
         "vext: " + show(hostile + "/inside") + ": cannot change mode to 644\n" +
         "4 files, 5 blocks\n";
}

TEST(TerminalNames, DiagnosticsOnAStandardErrorTerminal) {
  const std::string archive = tar_archive(
      {named(hostile, '2', "x"), named("../" + hostile), named(hostile + "/inside"),
       named("ok")});
  temp_dir here;
  write_file(here / hostile, "a file where a directory is needed");
  terminal_run r = run_on_terminal(terminal_on::err, here.path(), {"-lv"}, archive);
  EXPECT_EQ(r.status, 0);
  // Only the name is masked: the messages' own text is as always.
  EXPECT_EQ(r.terminal, diagnostics_naming(masked));
  // Standard output is a file: the names as stored.
  EXPECT_EQ(r.other, hostile + "\n" + hostile + "/inside\nok\n");

  temp_dir again;
  write_file(again / hostile, "a file where a directory is needed");
  cli_result piped = run_vext_in(again.path(), {"-lv"}, archive);
  EXPECT_EQ(piped.err, diagnostics_naming(as_stored));
}

// Every conversion the messages may use comes out as printf writes it, with
// only the text of %s and %c masked.
TEST(TerminalNames, DiagnosticConversionsOnATerminal) {
  output_stream err;
  wired_run run(nullptr, nullptr, err.get());
  run.output.err_is_terminal = true;
  const std::string name = "n\x1b]0;t\x07";
  print_diagnostic(run.output, "%s: cannot change mode to %03o\n", name.c_str(), 01777u);
  print_warning(run.output, "%.*s|%.3s|%c|%c\n", 4, name.c_str(), name.c_str(), 'x', '\x1b');
  print_diagnostic(run.output, "%d %5u %lu %llu %zu %x %-3d|%%\n", -7, 42u, 4000000000ul,
                   18446744073709551615ull, static_cast<size_t>(9), 255u, 1);
  EXPECT_EQ(err.contents(), "vext: " + masked(name) + ": cannot change mode to 1777\n" +
                                "vext: warning: " + masked(name.substr(0, 4)) + "|" +
                                masked(name.substr(0, 3)) + "|" + masked("x") + "|" + masked("\x1b") + "\n" +
                                "vext: -7    42 4000000000 18446744073709551615 9 ff 1  |%\n");

  output_stream plain;
  run.output.err = plain.get();
  run.output.err_is_terminal = false;
  print_diagnostic(run.output, "%s: cannot change mode to %03o\n", name.c_str(), 0644u);
  EXPECT_EQ(plain.contents(), "vext: " + name + ": cannot change mode to 644\n");
}

struct printed {
  bool whole = false;
  std::string masked;  // print_masked, as on a terminal
  std::string plain;   // vfprintf, as into a pipe
};

printed print_both_ways(const char* format, ...) {
  printed result;
  output_stream masked, plain;
  va_list arguments;
  va_start(arguments, format);
  result.whole = print_masked(masked.get(), format, arguments);
  va_end(arguments);
  result.masked = masked.contents();
  if (result.whole) {
    va_start(arguments, format);
    vfprintf(plain.get(), format, arguments);
    va_end(arguments);
    result.plain = plain.contents();
  }
  return result;
}

// Flags, widths and precisions, written or given by '*', come out on a
// terminal as they do in a pipe, for text and numbers alike.
TEST(TerminalNames, WidthsAreTheSameOnATerminalAsInAPipe) {
  const printed cases[] = {
      print_both_ways("[%8s|%-8s|%*s|%*s]\n", "name", "name", 6, "ab", -6, "ab"),
      print_both_ways("[%8.2s|%-*.*s|%.*s|%.0s|%2s]\n", "name", 7, 3, "name", -1, "name",
                      "name", "longer"),
      print_both_ways("[%3c|%-3c|%*c|%c]\n", 'x', 'y', -4, 'z', 'w'),
      print_both_ways("[%5d|%-5d|%05d|%+d|% d|%*d|%.3d|%.*d]\n", 42, 42, -42, 7, 7, -4, 3,
                      5, 4, 9),
      print_both_ways("[%#o|%#x|%#X|%08.3x|%-#6o]\n", 8u, 255u, 255u, 255u, 8u),
      print_both_ways("[%hhd|%hu|%ld|%lu|%lld|%llu|%zu|%zd|%jd|%ju|%td]\n",
                      300, 70000, -4000000000l, 4000000000ul, -1ll,
                      18446744073709551615ull, static_cast<size_t>(9),
                      static_cast<ssize_t>(-9), static_cast<intmax_t>(-5),
                      static_cast<uintmax_t>(5), static_cast<ptrdiff_t>(-3)),
      print_both_ways("%s: cannot change mode to %03o %%\n", "d", 0644u),
  };
  for (const printed& c : cases) {
    EXPECT_TRUE(c.whole) << c.masked;
    EXPECT_EQ(c.masked, c.plain);
  }
  // And a masked name keeps its width.
  const std::string name = "a\x1b" "b";
  EXPECT_EQ(print_both_ways("[%6s|%-6s]", name.c_str(), name.c_str()).masked,
            "[   " + masked(name) + "|" + masked(name) + "   ]");
}

// A conversion print_masked does not take is no silent cut: the rest of
// the format goes out as written and the result says so.
TEST(TerminalNames, AConversionNotTakenIsAFailure) {
  const struct {
    printed got;
    const char* shown;
  } cases[] = {
      {print_both_ways("a %s %f end\n", "x", 1.5), "a x %f end\n"},
      {print_both_ways("%p\n", static_cast<void*>(nullptr)), "%p\n"},
      {print_both_ways("%ls|%lc\n", L"w", L'w'), "%ls|%lc\n"},
      {print_both_ways("%5%\n"), "%5%\n"},
      {print_both_ways("%99999999999d\n", 1), "%99999999999d\n"},
      {print_both_ways("cut %"), "cut %"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.got.whole) << c.shown;
    EXPECT_EQ(c.got.masked, c.shown);
  }
}

TEST(TerminalNames, MeterOnAStandardErrorTerminal) {
  const std::string archive = tar_archive({named(hostile), named("part -- " + hostile)});
  temp_dir here;
  terminal_run r = run_on_terminal(terminal_on::err, here.path(), {"-m"}, archive);
  EXPECT_EQ(r.status, 0);
  const std::string line = "100% |********************| " + masked(hostile) + "\r";
  EXPECT_EQ(r.terminal, line + std::string(line.size() - 1, ' ') + "\r" + "\n" +
                            masked("part -- " + hostile) + "\n\n");
  temp_dir again;
  cli_result piped = run_vext_in(again.path(), {"-m"}, archive);
  EXPECT_EQ(piped.err, "100% |********************| " + hostile + "\r" +
                           std::string(line.size() - 1, ' ') + "\r" + "\npart -- " + hostile +
                           "\n\n");
}

// The native control characters are what the C0 and C1 controls and DEL
// become in this build's character set, and nothing else.
TEST(NativeControls, AreTheImagesOfTheAsciiControls) {
  const unsigned char* table = native_translation_table();
  bool image[256] = {};
  for (int c = 0; c < 256; ++c) {
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
    if (control) image[table != nullptr ? table[c] : c] = true;
  }
  int count = 0;
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(is_native_control(static_cast<unsigned char>(b)), image[b]) << "byte " << b;
    count += image[b];
  }
  EXPECT_EQ(count, 65);
}

// A plain tar ends in zero records, so the meter's estimate is one record
// and the percentage grows to six digits over a few thousand entries. Each
// line is as wide as the widest so far, not one character wider than the
// last: the whole of standard error stays within a line's width per entry.
TEST(MeterWidth, APlainTarOfThousandsOfEntriesWritesABoundedAmount) {
  std::vector<tar_entry> entries;
  const int count = 3000;
  for (int i = 0; i < count; ++i) entries.push_back(named("d/f" + std::to_string(i)));
  temp_dir here;
  cli_result r = run_vext_in(here.path(), {"-mt"}, tar_archive(entries));
  EXPECT_EQ(r.status, 0);
  // 6 digits, "% |", the bar, "| ", a path of at most 7 and the carriage
  // return: 39 characters.
  const size_t widest = 6 + 3 + 20 + 2 + 7 + 1;
  EXPECT_LE(r.err.size(), static_cast<size_t>(count + 1) * widest);
  // The last line and the blanking are exactly that wide.
  const size_t last_line = r.err.rfind('\r', r.err.size() - 2);
  ASSERT_NE(last_line, std::string::npos);
  const size_t before_it = r.err.rfind('\r', last_line - 1);
  EXPECT_EQ(last_line - before_it, widest);
  EXPECT_EQ(r.err.size() - last_line - 1, widest);
}

}  // namespace
