// Names from the archive as they are written for a person to read. A name
// may hold control characters that a terminal obeys: moving the cursor,
// erasing lines, setting the window title or the paste buffer. When the
// stream written is a terminal each control character of the native
// character set is shown as '?', one for one, so widths stay the same;
// anywhere else (pipes, files) the bytes go out exactly as stored.
#ifndef VEXT_TERMINAL_TEXT_H_
#define VEXT_TERMINAL_TEXT_H_

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Replaces each control character of text[0..length) by '?'.
void mask_controls(char* text, size_t length);

// Writes text[0..length) to `stream`, masked when `terminal` is set.
void write_shown(FILE* stream, bool terminal, const char* text, size_t length);

// The same for a NUL-terminated string.
void put_shown(FILE* stream, bool terminal, const char* text);

// vfprintf with what %s and %c bring in masked, the format's own text and
// numbers as written: the same bytes as vfprintf wherever the arguments
// hold no control character. Takes flags, widths and precisions (digits or
// '*') on %s, %c and the integer conversions d i o u x X with the length
// modifiers hh h l ll z j t, and %%. At any other conversion the rest of
// the format goes out as it stands and the result is false.
bool print_masked(FILE* stream, const char* format, va_list arguments);

#endif  // VEXT_TERMINAL_TEXT_H_
