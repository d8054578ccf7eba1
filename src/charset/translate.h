// Translating header records and the data of files judged to be text.
#ifndef VEXT_CHARSET_TRANSLATE_H_
#define VEXT_CHARSET_TRANSLATE_H_

#include <cstddef>
#include <cstdint>

enum class content_state { undecided, text, binary };

// Replaces each byte b of bytes[0..count) by table[b].
void translate_bytes(const unsigned char* table, unsigned char* bytes,
                     size_t count);

// The state a regular file starts in: undecided with a table, else binary.
content_state initial_content_state(const unsigned char* table);

// Called for each 512-byte data record of an extracted regular file, with
// `remaining` the file's bytes not yet written, this record's included. On
// the first record it decides text or binary; text records are translated
// whole.
void convert_data_record(const unsigned char* table, content_state* state,
                         unsigned char* record, uint32_t remaining);

#endif  // VEXT_CHARSET_TRANSLATE_H_
