#include "walk/meter.h"

#include <unistd.h>

#include <cstring>

#include "record.h"
#include "terminal_text.h"

namespace {

enum {
  bar_width = 20,
  percent_per_star = 5,
  longest_shown_path = 59,
  // "% |" + bar + "| " before the path, after the percentage's digits.
  text_after_percentage = 25,
};

// Digits of the percentage as printed: at least two.
int percentage_digits(unsigned long long percent) {
  int digits = 2;
  for (unsigned long long rest = percent / 100; rest > 0; rest /= 10) ++digits;
  return digits;
}

}  // namespace

bool probe_total_records(FILE* in, uint64_t* total_records) {
  const int fd = fileno(in);
  const off_t start = lseek(fd, 0, SEEK_CUR);
  if (start < 0) return false;
  unsigned char size_field[4];
  const bool measured = lseek(fd, -4, SEEK_END) >= 0 && read(fd, size_field, 4) == 4;
  if (measured) {
    // The gzip trailer's ISIZE: the decoded length modulo 2^32, little-endian.
    uint32_t bytes = static_cast<uint32_t>(size_field[0]) |
                     static_cast<uint32_t>(size_field[1]) << 8 |
                     static_cast<uint32_t>(size_field[2]) << 16 |
                     static_cast<uint32_t>(size_field[3]) << 24;
    uint64_t records = records_holding(bytes);
    *total_records = records == 0 ? 1 : records;
  }
  lseek(fd, start, SEEK_SET);
  return measured;
}

void draw_meter(run_output* output, const run_counters& counters, const char* path) {
  if (strstr(path, " -- ") != nullptr) {
    clear_meter(output);
    fputc('\n', output->err);
    put_shown(output->err, output->err_is_terminal, path);
    fputs("\n\n", output->err);
    return;
  }
  size_t length = strlen(path);
  const char* tail = path;
  if (length > longest_shown_path) {
    tail = path + length - longest_shown_path;
    length = longest_shown_path;
  }
  char shown[longest_shown_path + 1];
  memcpy(shown, tail, length + 1);
  if (output->err_is_terminal) mask_controls(shown, length);
  // 64-bit so that a long archive's percentage does not wrap.
  unsigned long long percent =
      static_cast<unsigned long long>(counters.records_read) * 100 / counters.total_records;
  unsigned long long stars = percent / percent_per_star;
  if (stars > bar_width) stars = bar_width;
  char bar[bar_width + 1];
  memset(bar, '*', stars);
  memset(bar + stars, ' ', bar_width - stars);
  bar[bar_width] = '\0';

  // Blanks up to the widest line so far, counted from what this line
  // really prints before them.
  long pad = 0;
  if (output->meter_width != 0) {
    const long before_path = percentage_digits(percent) + text_after_percentage;
    pad = output->meter_width - (static_cast<long>(length) + before_path);
    if (pad < 0) pad = 0;
  }
  output->meter_width = fprintf(output->err, "%02llu%% |%s| %s%*s", percent, bar,
                               shown, static_cast<int>(pad), "\r");
}

void clear_meter(run_output* output) {
  if (output->meter_width == 0) return;
  fprintf(output->err, "%*s", output->meter_width, "\r");
  output->meter_width = 0;
}
