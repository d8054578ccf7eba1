#include "terminal_text.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "charset/tables.h"

namespace {

// One conversion of a format, from its '%' to its letter, with the widths
// and precisions given as '*' already taken from the arguments.
struct conversion {
  const char* flags;  // right after the '%'
  size_t flag_count;
  int width;          // as printf gets it: negative for a '-' from '*'
  int precision;      // negative when there is none
  char length[3];     // the length modifier, "" when there is none
  char letter;
  const char* end;    // just past the letter
};

// Few enough flags that the conversion rewritten for fprintf fits its buffer.
const size_t max_flags = 16;

// Longest first, so that "hh" is not read as "h".
const char* const length_modifiers[] = {"hh", "h", "ll", "l", "z", "j", "t"};

// Reads the decimal number at *at, none being 0; false when it does not fit
// an int.
bool read_count(const char** at, int* value) {
  int count = 0;
  for (; **at >= '0' && **at <= '9'; ++*at) {
    if (count > (INT_MAX - 9) / 10) return false;
    count = count * 10 + (**at - '0');
  }
  *value = count;
  return true;
}

// Reads the conversion that begins at `percent`; false when it is not one
// print_masked takes.
bool read_conversion(const char* percent, va_list* arguments, conversion* c) {
  const char* at = percent + 1;
  c->flags = at;
  c->flag_count = strspn(at, "-+ #0");
  if (c->flag_count > max_flags) return false;
  at += c->flag_count;
  c->width = 0;
  if (*at == '*') {
    c->width = va_arg(*arguments, int);
    ++at;
  } else if (!read_count(&at, &c->width)) {
    return false;
  }
  c->precision = -1;
  if (*at == '.') {
    ++at;
    if (*at == '*') {
      c->precision = va_arg(*arguments, int);
      ++at;
    } else if (!read_count(&at, &c->precision)) {
      return false;
    }
  }
  size_t length = 0;
  for (const char* modifier : length_modifiers) {
    if (strncmp(at, modifier, strlen(modifier)) == 0) {
      length = strlen(modifier);
      break;
    }
  }
  memcpy(c->length, at, length);
  c->length[length] = '\0';
  at += length;
  c->letter = *at;
  c->end = at + 1;
  if (c->letter == '%') return at == percent + 1;  // "%%" alone
  if (c->letter == 'c' || c->letter == 's') return length == 0;
  return c->letter != '\0' && strchr("diouxX", c->letter) != nullptr;
}

void write_spaces(FILE* stream, long long count) {
  for (; count > 0; --count) fputc(' ', stream);
}

// text[0..length) masked, within the conversion's width.
void print_padded(FILE* stream, const conversion& c, const char* text, size_t length) {
  const bool left = c.width < 0 || memchr(c.flags, '-', c.flag_count) != nullptr;
  const long long width = c.width < 0 ? -static_cast<long long>(c.width) : c.width;
  const long long padding = width - static_cast<long long>(length);
  if (!left) write_spaces(stream, padding);
  write_shown(stream, true, text, length);
  if (left) write_spaces(stream, padding);
}

template <typename Signed>
void print_integer(FILE* stream, const char* one_format, const conversion& c, va_list* arguments) {
  using Unsigned = typename std::make_unsigned<Signed>::type;
  if (c.letter == 'd' || c.letter == 'i')
    fprintf(stream, one_format, c.width, c.precision, va_arg(*arguments, Signed));
  else
    fprintf(stream, one_format, c.width, c.precision, va_arg(*arguments, Unsigned));
}

// Numbers hold no control characters: fprintf writes them, the width and
// precision passed as '*' arguments.
void print_number(FILE* stream, const conversion& c, va_list* arguments) {
  char one_format[max_flags + 8];
  snprintf(one_format, sizeof one_format, "%%%.*s*.*%s%c", static_cast<int>(c.flag_count), c.flags,
           c.length, c.letter);
  const char* length = c.length;
  if (strcmp(length, "ll") == 0) print_integer<long long>(stream, one_format, c, arguments);
  else if (strcmp(length, "l") == 0) print_integer<long>(stream, one_format, c, arguments);
  else if (strcmp(length, "z") == 0)
    print_integer<std::make_signed<size_t>::type>(stream, one_format, c, arguments);
  else if (strcmp(length, "j") == 0) print_integer<intmax_t>(stream, one_format, c, arguments);
  else if (strcmp(length, "t") == 0) print_integer<ptrdiff_t>(stream, one_format, c, arguments);
  else print_integer<int>(stream, one_format, c, arguments);  // hh and h arrive as int
}

void print_conversion(FILE* stream, const conversion& c, va_list* arguments) {
  switch (c.letter) {
    case '%':
      fputc('%', stream);
      break;
    case 'c': {
      const char byte = static_cast<char>(va_arg(*arguments, int));
      print_padded(stream, c, &byte, 1);
      break;
    }
    case 's': {
      const char* text = va_arg(*arguments, const char*);
      const size_t length =
          c.precision >= 0 ? strnlen(text, static_cast<size_t>(c.precision)) : strlen(text);
      print_padded(stream, c, text, length);
      break;
    }
    default:
      print_number(stream, c, arguments);
  }
}

}  // namespace

void mask_controls(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (is_native_control(static_cast<unsigned char>(text[i]))) text[i] = '?';
}

void write_shown(FILE* stream, bool terminal, const char* text, size_t length) {
  if (!terminal) {
    fwrite(text, 1, length, stream);
    return;
  }
  char chunk[256];
  while (length > 0) {
    const size_t count = length < sizeof chunk ? length : sizeof chunk;
    memcpy(chunk, text, count);
    mask_controls(chunk, count);
    fwrite(chunk, 1, count, stream);
    text += count;
    length -= count;
  }
}

void put_shown(FILE* stream, bool terminal, const char* text) {
  write_shown(stream, terminal, text, strlen(text));
}

bool print_masked(FILE* stream, const char* format, va_list arguments) {
  va_list rest;
  va_copy(rest, arguments);
  bool whole = true;
  for (const char* at = format; *at != '\0';) {
    const char* percent = strchr(at, '%');
    if (percent == nullptr) {
      fputs(at, stream);
      break;
    }
    fwrite(at, 1, static_cast<size_t>(percent - at), stream);
    conversion c;
    if (!read_conversion(percent, &rest, &c)) {
      fputs(percent, stream);
      whole = false;
      break;
    }
    print_conversion(stream, c, &rest);
    at = c.end;
  }
  va_end(rest);
  return whole;
}
