#include "diagnostics.h"

#include <cstdarg>

#include "terminal_text.h"

namespace {

// False when the line is not to be written (the output gate, run_output.h).
bool wait_for_turn(const run_output& output) {
  return output.gate == nullptr || output.gate(output.gate_context);
}

void print_text(const run_output& output, const char* format, va_list arguments) {
  // The formats are the program's own: one that print_masked does not take
  // is a fault of the program, and the line still shows its text.
  if (output.err_is_terminal)
    (void)print_masked(output.err, format, arguments);
  else
    vfprintf(output.err, format, arguments);
}

void print_prefixed(const run_output& output, const char* prefix,
                    const char* format, va_list arguments) {
  if (!wait_for_turn(output)) return;
  fprintf(output.err, "%s: %s", output.program_name, prefix);
  print_text(output, format, arguments);
}

}  // namespace

void print_continuation(const run_output& output, const char* format, ...) {
  if (!wait_for_turn(output)) return;
  va_list arguments;
  va_start(arguments, format);
  print_text(output, format, arguments);
  va_end(arguments);
}

void print_diagnostic(const run_output& output, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  print_prefixed(output, "", format, arguments);
  va_end(arguments);
}

void print_warning(const run_output& output, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  print_prefixed(output, "warning: ", format, arguments);
  va_end(arguments);
}

bool report_unexpected_eof(const run_output& output) {
  print_diagnostic(output, "unexpected EOF\n");
  return false;
}

bool report_read_error(const run_output& output) {
  print_diagnostic(output, "read error\n");
  return false;
}

bool report_output_write_error(const run_output& output) {
  print_diagnostic(output, "write error\n");
  return false;
}
