/*
 * Judges a file once, from its first record, and keeps the verdict in the caller's content_state,
 * so later records follow it without another scan. Each file therefore needs a fresh state.
 */
#include "charset/translate.h"

#include "charset/tables.h"
#include "record.h"

namespace {

// Files this short are text only when they are nothing but newlines.
constexpr uint32_t newline_only_limit = 3;
constexpr uint32_t text_scan_limit = 256;

bool is_text(const unsigned char* table, const unsigned char* record,
             uint32_t size) {
  if (size <= newline_only_limit) {
    // Compares the translated byte, whereas the longer scan below tests the raw ones.
    for (uint32_t i = 0; i < size; ++i)
      if (table[record[i]] != '\n') return false;
    return true;
  }
  // Never looks past the file's end: a 10-byte file is judged on its 10 bytes, not on the rest of
  // the record, and a 1000-byte one on its first 256.
  uint32_t scanned = size < text_scan_limit ? size : text_scan_limit;
  for (uint32_t i = 0; i < scanned; ++i)
    if (!text_char_table[record[i]]) return false;
  return true;
}

}  // namespace

void translate_bytes(const unsigned char* table, unsigned char* bytes,
                     size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] = table[bytes[i]];
}

content_state initial_content_state(const unsigned char* table) {
  return table != nullptr ? content_state::undecided : content_state::binary;
}

void convert_data_record(const unsigned char* table, content_state* state,
                         unsigned char* record, uint32_t remaining) {
  if (table == nullptr) return;
  if (*state == content_state::undecided)
    *state = is_text(table, record, remaining) ? content_state::text
                                               : content_state::binary;
  if (*state == content_state::text) translate_bytes(table, record, record_size);
}
