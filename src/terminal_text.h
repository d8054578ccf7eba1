// Names from the archive as they are written for a person to read. A name
// may hold control characters that a terminal obeys: moving the cursor,
// erasing lines, setting the window title or the paste buffer. When the
// stream written is a terminal each control character of the native
// character set is shown as '?', one for one, so widths stay the same;
// anywhere else (pipes, files) the bytes go out exactly as stored.
#ifndef VEXT_TERMINAL_TEXT_H_
#define VEXT_TERMINAL_TEXT_H_

#include <cstddef>
#include <cstdio>

// Replaces each control character of text[0..length) by '?'.
void mask_controls(char* text, size_t length);

// Writes text[0..length) to `stream`, masked when `terminal` is set.
void write_shown(FILE* stream, bool terminal, const char* text, size_t length);

// The same for a NUL-terminated string.
void put_shown(FILE* stream, bool terminal, const char* text);

#endif  // VEXT_TERMINAL_TEXT_H_
