#include "diagnostics.h"

#include <cstdarg>

namespace {

void print_prefixed(const run_state& state, const char* prefix,
                    const char* format, va_list arguments) {
  fprintf(state.err, "%s: %s", state.program_name, prefix);
  vfprintf(state.err, format, arguments);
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
