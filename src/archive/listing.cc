#include "archive/listing.h"

#include "archive/meter.h"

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
  if (options.show_meter)
    draw_meter(state, e.path);
  else if (options.list_only)
    list_entry(state, e, options.verbose);
  else if (options.verbose)
    fprintf(state->out, "%s\n", e.path);
}

void list_entry(run_state* state, const entry& e, bool long_form) {
  if (long_form) {
    char permissions[10];
    for (int bit = 0; bit < 9; ++bit)
      permissions[bit] = (e.mode & (0400u >> bit)) ? "rwxrwxrwx"[bit] : '-';
    permissions[9] = '\0';
    fprintf(state->out, "%c%s %10llu ", type_letter(e.type), permissions,
            static_cast<unsigned long long>(e.size));
  }
  if (e.type == '1')
    fprintf(state->out, "%s == %s\n", e.path, e.link_target);
  else if (e.type == '2')
    fprintf(state->out, "%s => %s\n", e.path, e.link_target);
  else
    fprintf(state->out, "%s\n", e.path);
}

void print_summary(const run_state& state) {
  unsigned long long files = state.entries_seen;
  unsigned long long blocks = state.records_read;
  fprintf(state.err, "%llu file%s, %llu block%s\n", files, plural(files), blocks,
          plural(blocks));
}
