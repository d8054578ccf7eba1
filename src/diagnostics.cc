#include "diagnostics.h"

#include <cstdarg>

#include "terminal_text.h"

namespace {

// Longest message masked for a terminal; past it the line is cut. Names
// are at most entry_path_size bytes, so no message comes near it.
const size_t longest_masked_message = 4096;

void print_prefixed(const run_state& state, const char* prefix,
                    const char* format, va_list arguments) {
  fprintf(state.err, "%s: %s", state.program_name, prefix);
  if (!state.err_is_terminal) {
    vfprintf(state.err, format, arguments);
    return;
  }
  // Every message ends with its newline, the one control character meant.
  char text[longest_masked_message];
  const int formatted = vsnprintf(text, sizeof text, format, arguments);
  if (formatted < 0) return;
  size_t length = static_cast<size_t>(formatted);
  if (length >= sizeof text) length = sizeof text - 1;
  if (length > 0 && text[length - 1] == '\n') --length;
  mask_controls(text, length);
  fwrite(text, 1, length, state.err);
  fputc('\n', state.err);
}

}  // namespace

void print_diagnostic(const run_state& state, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  print_prefixed(state, "", format, arguments);
  va_end(arguments);
}

void print_warning(const run_state& state, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  print_prefixed(state, "warning: ", format, arguments);
  va_end(arguments);
}

bool report_unexpected_eof(const run_state& state) {
  print_diagnostic(state, "unexpected EOF\n");
  return false;
}
