#include "terminal_text.h"

#include <cstring>

#include "charset/tables.h"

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
