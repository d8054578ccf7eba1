#include "archive/listing.h"

#include "archive/header.h"
#include "archive/meter.h"

namespace {

char type_letter(unsigned char typeflag) {
  switch (typeflag) {
    case '0':
    case '\0': return '-';
    case '1': return 'h';
    case '2': return 'l';
    case '5': return 'd';
    default: return '?';
  }
}

const char* plural(unsigned long count) { return count == 1 ? "" : "s"; }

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
  const unsigned char typeflag = e.header[header_field::typeflag];
  if (long_form) {
    const uint32_t mode = parse_octal(e.header, header_field::mode);
    char permissions[10];
    for (int bit = 0; bit < 9; ++bit)
      permissions[bit] = (mode & (0400u >> bit)) ? "rwxrwxrwx"[bit] : '-';
    permissions[9] = '\0';
    fprintf(state->out, "%c%s %10lu ", type_letter(typeflag), permissions,
            static_cast<unsigned long>(parse_octal(e.header, header_field::size)));
  }
  const char* linkname = reinterpret_cast<const char*>(e.header + header_field::linkname);
  const int linkname_width = header_field::linkname_width;
  if (typeflag == '1')
    fprintf(state->out, "%s == %.*s\n", e.path, linkname_width, linkname);
  else if (typeflag == '2')
    fprintf(state->out, "%s => %.*s\n", e.path, linkname_width, linkname);
  else
    fprintf(state->out, "%s\n", e.path);
}

void print_summary(const run_state& state) {
  unsigned long files = state.entries_seen;
  unsigned long blocks = state.records_read;
  fprintf(state.err, "%lu file%s, %lu block%s\n", files, plural(files), blocks,
          plural(blocks));
}
