#include "diagnostics.h"

#include <cstdarg>

#include "terminal_text.h"

namespace {

// False when the line is not to be written (walk_output_gate).
bool wait_for_turn(const run_state& state) {
  return state.gate == nullptr || state.gate->settle(state.gate->context);
}

void print_text(const run_state& state, const char* format, va_list arguments) {
  // The formats are the program's own: one that print_masked does not take
  // is a fault of the program, and the line still shows its text.
  if (state.err_is_terminal)
    (void)print_masked(state.err, format, arguments);
  else
    vfprintf(state.err, format, arguments);
}

void print_prefixed(const run_state& state, const char* prefix,
                    const char* format, va_list arguments) {
  if (!wait_for_turn(state)) return;
  fprintf(state.err, "%s: %s", state.program_name, prefix);
  print_text(state, format, arguments);
}

}  // namespace

void print_continuation(const run_state& state, const char* format, ...) {
  if (!wait_for_turn(state)) return;
  va_list arguments;
  va_start(arguments, format);
  print_text(state, format, arguments);
  va_end(arguments);
}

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

bool report_read_error(const run_state& state) {
  print_diagnostic(state, "read error\n");
  return false;
}
