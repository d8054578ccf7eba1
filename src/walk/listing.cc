/*
 * Formats entries on output->out and the summary on output->err, so a redirected listing holds no
 * counts. show_entry picks one form per entry, and paths and link targets go through put_shown
 * with the stream's terminal flag.
 */
#include "walk/listing.h"

#include "walk/meter.h"
#include "terminal_text.h"

namespace {

char type_letter(unsigned char typeflag) {
  switch (typeflag) {
    case '0':
    // Pre-POSIX tar marks a regular file with a zero byte.
    case '\0':
    case 'S': return '-';
    case '1': return 'h';
    case '2': return 'l';
    case '5':
    case 'D': return 'd';
    default: return '?';
  }
}

const char* plural(unsigned long long count) { return count == 1 ? "" : "s"; }

}  // namespace

void show_entry(const run_options& options, run_output* output, const run_counters& counters,
                const entry& e) {
  if (options.show_meter) {
    draw_meter(output, counters, e.path);
  } else if (options.list_only) {
    list_entry(output, e, options.verbose);
  } else if (options.verbose) {
    put_shown(output->out, output->out_is_terminal, e.path);
    fputc('\n', output->out);
  }
}

void list_entry(run_output* output, const entry& e, bool long_form) {
  if (long_form) {
    char permissions[10];
    // Tests bits 0400 down to 0001, so 0640 gives rw-r-----; setuid, setgid and sticky are not
    // looked at, and 04755 prints as rwxr-xr-x.
    for (int bit = 0; bit < 9; ++bit)
      permissions[bit] = (e.mode & (0400u >> bit)) ? "rwxrwxrwx"[bit] : '-';
    permissions[9] = '\0';
    fprintf(output->out, "%c%s %10llu ", type_letter(e.type), permissions,
            static_cast<unsigned long long>(e.size));
  }
  const bool terminal = output->out_is_terminal;
  put_shown(output->out, terminal, e.path);
  if (e.type == '1' || e.type == '2') {
    // A hard link shows " == ", a symbolic link " => ".
    fputs(e.type == '1' ? " == " : " => ", output->out);
    put_shown(output->out, terminal, e.link_target);
  }
  fputc('\n', output->out);
}

void print_summary(const run_output& output, const run_counters& counters) {
  unsigned long long files = counters.entries_seen;
  unsigned long long blocks = counters.records_read;
  // Zero takes the plural too: "1 file, 0 blocks".
  fprintf(output.err, "%llu file%s, %llu block%s\n", files, plural(files), blocks,
          plural(blocks));
}
