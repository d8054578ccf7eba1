/*
 * Estimates the input's length in records, then redraws a progress line against it. The probe has
 * to run before the first draw, which divides by total_records. Drawing and clearing share
 * meter_width, the characters last written including the carriage return, with 0 meaning no line
 * is showing.
 */
#include "archive/meter.h"

#include <unistd.h>

#include <cstring>

#include "record.h"

namespace {

enum {
  bar_width = 20,
  percent_per_star = 5,
  longest_shown_path = 59,
  // "NN% |" + bar + "| " before the path, for a two-digit percentage.
  text_before_path = 27,
};

}  // namespace

void probe_total_records(run_state* state) {
  const int fd = fileno(state->in);
  const off_t start = lseek(fd, 0, SEEK_CUR);
  if (start < 0) {
    state->options.show_meter = false;
    return;
  }
  unsigned char size_field[4];
  if (lseek(fd, -4, SEEK_END) < 0 || read(fd, size_field, 4) != 4) {
    state->options.show_meter = false;
  } else {
    // The gzip trailer's ISIZE: the decoded length modulo 2^32, little-endian.
    uint32_t bytes = static_cast<uint32_t>(size_field[0]) |
                     static_cast<uint32_t>(size_field[1]) << 8 |
                     static_cast<uint32_t>(size_field[2]) << 16 |
                     static_cast<uint32_t>(size_field[3]) << 24;
    uint64_t records = records_holding(bytes);
    // At least 1, because draw_meter divides by it.
    state->total_records = records == 0 ? 1 : records;
  }
  // Also reached when the trailer could not be read, since the seek to the end may already have
  // moved the offset.
  lseek(fd, start, SEEK_SET);
}

void draw_meter(run_state* state, const char* path) {
  if (strstr(path, " -- ") != nullptr) {
    clear_meter(state);
    fprintf(state->err, "\n%s\n\n", path);
    return;
  }
  size_t length = strlen(path);
  const char* shown = path;
  if (length > longest_shown_path) {
    shown = path + length - longest_shown_path;
    length = longest_shown_path;
  }
  // 64-bit so that a long archive's percentage does not wrap.
  unsigned long long percent =
      static_cast<unsigned long long>(state->records_read) * 100 / state->total_records;
  unsigned long long stars = percent / percent_per_star;
  // The size is known only modulo 2^32, so the percentage can pass 100; the cap keeps the memset
  // lengths within the bar.
  if (stars > bar_width) stars = bar_width;
  char bar[bar_width + 1];
  memset(bar, '*', stars);
  memset(bar + stars, ' ', bar_width - stars);
  bar[bar_width] = '\0';

  long pad = 0;
  if (state->meter_width != 0) {
    // After a 10-character path the width is 38; a 4-character one then gets pad 7, six blanks and
    // the return, which wipes the old tail.
    pad = state->meter_width - static_cast<long>(length + text_before_path);
    if (pad < 0) pad = 0;
  }
  state->meter_width = fprintf(state->err, "%02llu%% |%s| %s%*s", percent, bar,
                               shown, static_cast<int>(pad), "\r");
}

void clear_meter(run_state* state) {
  if (state->meter_width == 0) return;
  fprintf(state->err, "%*s", state->meter_width, "\r");
  state->meter_width = 0;
}
