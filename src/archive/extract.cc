#include "archive/extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "archive/header.h"
#include "archive/listing.h"
#include "charset/translate.h"
#include "input/record_reader.h"

namespace {

const mode_t created_dir_mode = 0755;

// The empty name stands for the root of an absolute path: it exists.
bool exists(const char* path) {
  return path[0] == '\0' || access(path, F_OK) == 0;
}

bool report_cannot_create_dir(const run_state& state, const char* path) {
  fprintf(state.err, "%s: %s: cannot create directory\n", state.program_name,
          path);
  return false;
}

// Opens the file for writing, removing whatever stands in the way; null
// when even that fails. A removal may take away a known directory's path.
FILE* open_output_file(const char* path, entry_buffers* buffers) {
  for (;;) {
    FILE* file = fopen(path, "wb");
    if (file != nullptr) return file;
    if (unlink(path) != 0) return nullptr;
    buffers->known_dir_length = -1;
  }
}

bool report_write_error(const run_state& state, const char* path) {
  fprintf(state.err, "%s: %s: write error\n", state.program_name, path);
  return false;
}

bool extract_regular_file(run_state* state, const entry& e, uint32_t size,
                          entry_buffers* buffers) {
  FILE* file = open_output_file(e.path, buffers);
  if (file == nullptr)
    fprintf(state->err, "%s: warning: %s: cannot create file\n",
            state->program_name, e.path);
  else
    setvbuf(file, buffers->file_output, _IOFBF, sizeof buffers->file_output);

  const unsigned char* table = state->options.translation_table;
  content_state content = initial_content_state(table);
  for (uint32_t remaining = size; remaining > 0;) {
    unsigned char* records;
    const unsigned got =
        read_records(state, buffers->data, records_holding(remaining), &records);
    if (got == 0) {
      fprintf(state->err, "%s: unexpected EOF\n", state->program_name);
      if (file != nullptr) fclose(file);  // keeps what was written
      return false;
    }
    uint32_t count = 0;
    for (unsigned i = 0; i < got; ++i) {
      convert_data_record(table, &content, records + i * record_size, remaining - count);
      count += remaining - count < record_size ? remaining - count : record_size;
    }
    if (file != nullptr && fwrite(records, 1, count, file) != count) {
      fclose(file);
      return report_write_error(*state, e.path);
    }
    remaining -= count;
  }
  if (file != nullptr && fclose(file) != 0)
    return report_write_error(*state, e.path);
  return true;
}

void apply_mode(const run_state& state, const char* path, unsigned permissions) {
  if (chmod(path, permissions) != 0)
    fprintf(state.err, "%s: %s: cannot change mode to %03o\n",
            state.program_name, path, permissions);
}

}  // namespace

bool is_non_local(const char* path) {
  if (path[0] == '/') return true;
  for (const char* component = path;;) {
    const char* slash = strchr(component, '/');
    size_t length = slash ? static_cast<size_t>(slash - component) : strlen(component);
    if (length == 2 && component[0] == '.' && component[1] == '.') return true;
    if (slash == nullptr) return false;
    component = slash + 1;
  }
}

bool make_parent_dirs(run_state* state, const char* path, int length,
                      entry_buffers* buffers) {
  char* dir = buffers->known_dir;
  const size_t size = static_cast<size_t>(length);
  if (length == buffers->known_dir_length && memcmp(dir, path, size) == 0) return true;
  buffers->known_dir_length = -1;
  memcpy(dir, path, size);
  dir[length] = '\0';
  if (!exists(dir)) {
    for (int end = 0; end <= length; ++end) {
      if (end < length && dir[end] != '/') continue;
      char saved = dir[end];
      dir[end] = '\0';
      if (!exists(dir) && mkdir(dir, created_dir_mode) != 0)
        return report_cannot_create_dir(*state, dir);
      dir[end] = saved;
    }
  }
  buffers->known_dir_length = length;
  return true;
}

bool process_entry(run_state* state, const entry& e, entry_buffers* buffers) {
  const run_options& options = state->options;
  const uint32_t size = parse_octal(e.header, header_field::size);

  if (options.local_only && is_non_local(e.path)) {
    fprintf(state->err, "%s: %s: non-local path rejected\n", state->program_name,
            e.path);
    // Whatever its type, the entry's data is stepped over so that the next
    // record read is the next header.
    return skip_entry_data(state, buffers->data, size);
  }

  if (!options.list_only && e.dir_length >= 0 &&
      !make_parent_dirs(state, e.path, e.dir_length, buffers))
    return false;
  const unsigned permissions = parse_octal(e.header, header_field::mode) & 0777;
  show_entry(state, e);
  if (options.list_only) return skip_entry_data(state, buffers->data, size);

  const unsigned char type = e.header[header_field::typeflag];
  if (type == '0' || type == '\0') {
    if (!extract_regular_file(state, e, size, buffers)) return false;
  } else if (type == '5') {
    if (!exists(e.path) && mkdir(e.path, created_dir_mode) != 0)
      return report_cannot_create_dir(*state, e.path);
  } else {
    fprintf(state->err, "%s: %s: file type %c ignored\n", state->program_name,
            e.path, type);
    return skip_entry_data(state, buffers->data, size);
  }
  apply_mode(*state, e.path, permissions);
  return true;
}
