/*
 * Chooses how an entry is shown and formats it. Listing lines and plain paths go to state->out,
 * while the meter and the closing counts go to state->err. The counters printed at the end are
 * only read here.
 */
#include "archive/listing.h"

#include "archive/meter.h"
#include "terminal_text.h"

namespace {

char type_letter(unsigned char typeflag) {
  switch (typeflag) {
    case '0':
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

void show_entry(run_state* state, const entry& e) {
  const run_options& options = state->options;
  // Tested first, so the meter wins over a listing; when probe_total_records has cleared the flag,
  // entries fall through to the two cases below.
  if (options.show_meter) {
    draw_meter(state, e.path);
  } else if (options.list_only) {
    list_entry(state, e, options.verbose);
  } else if (options.verbose) {
    put_shown(state->out, state->out_is_terminal, e.path);
    fputc('\n', state->out);
  }
}

void list_entry(run_state* state, const entry& e, bool long_form) {
  if (long_form) {
    char permissions[10];
    // Bit 0 tests 0400 and bit 8 tests 0001, so 0644 gives rw-r--r--; mode bits above 0777 are not
    // shown.
    for (int bit = 0; bit < 9; ++bit)
      permissions[bit] = (e.mode & (0400u >> bit)) ? "rwxrwxrwx"[bit] : '-';
    permissions[9] = '\0';
    fprintf(state->out, "%c%s %10llu ", type_letter(e.type), permissions,
            static_cast<unsigned long long>(e.size));
  }
  const bool terminal = state->out_is_terminal;
  put_shown(state->out, terminal, e.path);
  if (e.type == '1' || e.type == '2') {
    fputs(e.type == '1' ? " == " : " => ", state->out);
    put_shown(state->out, terminal, e.link_target);
  }
  fputc('\n', state->out);
}

void print_summary(const run_state& state) {
  unsigned long long files = state.entries_seen;
  unsigned long long blocks = state.records_read;
  fprintf(state.err, "%llu file%s, %llu block%s\n", files, plural(files), blocks,
          plural(blocks));
}
