#include "diagnostics.h"

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "terminal_text.h"

namespace {

// Prints one number: `conversion` is its conversion as written in the
// format, from '%' to the letter; the argument is taken by the type its
// length modifier names.
void print_number(FILE* err, const char* conversion, const char* modifier, char letter,
                  va_list* arguments) {
  const bool is_signed = letter == 'd' || letter == 'i';
  if (strncmp(modifier, "ll", 2) == 0) {
    if (is_signed) fprintf(err, conversion, va_arg(*arguments, long long));
    else fprintf(err, conversion, va_arg(*arguments, unsigned long long));
  } else if (*modifier == 'l') {
    if (is_signed) fprintf(err, conversion, va_arg(*arguments, long));
    else fprintf(err, conversion, va_arg(*arguments, unsigned long));
  } else if (*modifier == 'z') {
    fprintf(err, conversion, va_arg(*arguments, size_t));
  } else {
    if (is_signed) fprintf(err, conversion, va_arg(*arguments, int));
    else fprintf(err, conversion, va_arg(*arguments, unsigned));
  }
}

// vfprintf for a terminal: the format's own text goes out as written, and
// the text that %s and %c bring in (names and type bytes from the archive)
// is masked. Numbers cannot hold control characters. Supports what the
// messages use: %s, %.Ns, %.*s, %c and integer conversions with flags,
// width and the length modifiers l, ll and z.
void print_masked(FILE* err, const char* format, va_list arguments) {
  va_list rest;
  va_copy(rest, arguments);
  for (const char* at = format; *at != '\0';) {
    const char* percent = strchr(at, '%');
    if (percent == nullptr) {
      fputs(at, err);
      break;
    }
    fwrite(at, 1, static_cast<size_t>(percent - at), err);
    const size_t flags = strspn(percent + 1, "-+ #0123456789");
    const char* precision = percent + 1 + flags;
    int precision_value = -1;
    const char* modifier = precision;
    if (*precision == '.') {
      if (precision[1] == '*') {
        precision_value = va_arg(rest, int);
        modifier = precision + 2;
      } else {
        precision_value = atoi(precision + 1);
        modifier = precision + 1 + strspn(precision + 1, "0123456789");
      }
    }
    const char* letter = modifier + strspn(modifier, "lz");
    switch (*letter) {
      case '%':
        fputc('%', err);
        break;
      case 'c': {
        const char byte = static_cast<char>(va_arg(rest, int));
        write_shown(err, true, &byte, 1);
        break;
      }
      case 's': {
        const char* text = va_arg(rest, const char*);
        const size_t length = precision_value >= 0
                                  ? strnlen(text, static_cast<size_t>(precision_value))
                                  : strlen(text);
        write_shown(err, true, text, length);
        break;
      }
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
        char conversion[32];
        const size_t conversion_length = static_cast<size_t>(letter - percent + 1);
        if (conversion_length >= sizeof conversion) break;
        memcpy(conversion, percent, conversion_length);
        conversion[conversion_length] = '\0';
        print_number(err, conversion, modifier, *letter, &rest);
        break;
      }
      default:  // not a conversion the messages use: the format is cut here
        va_end(rest);
        return;
    }
    at = letter + 1;
  }
  va_end(rest);
}

// False when the line is not to be written (the output gate, run_output.h).
bool wait_for_turn(const run_output& output) {
  return output.gate == nullptr || output.gate(output.gate_context);
}

void print_text(const run_output& output, const char* format, va_list arguments) {
  if (output.err_is_terminal)
    print_masked(output.err, format, arguments);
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
