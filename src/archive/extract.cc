#include "archive/extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "archive/listing.h"
#include "archive/sparse.h"
#include "charset/translate.h"
#include "diagnostics.h"
#include "input/record_reader.h"

namespace {

const mode_t created_dir_mode = 0755;

// The empty name stands for the root of an absolute path: it exists.
bool exists(const char* path) {
  return path[0] == '\0' || access(path, F_OK) == 0;
}

bool report_cannot_create_dir(const run_state& state, const char* path) {
  print_diagnostic(state, "%s: cannot create directory\n", path);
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
  print_diagnostic(state, "%s: write error\n", path);
  return false;
}

// Opens the entry's output file with the run's stdio buffer; null, after a
// warning, when it cannot be created: the data is then still consumed.
FILE* create_output_file(const run_state& state, const entry& e, entry_buffers* buffers) {
  FILE* file = open_output_file(e.path, buffers);
  if (file == nullptr)
    print_warning(state, "%s: cannot create file\n", e.path);
  else
    setvbuf(file, buffers->file_output, _IOFBF, sizeof buffers->file_output);
  return file;
}

bool extract_regular_file(run_state* state, const entry& e, entry_buffers* buffers) {
  FILE* file = create_output_file(*state, e, buffers);
  const unsigned char* table = state->options.translation_table;
  content_state content = initial_content_state(table);
  for (uint64_t remaining = e.data_size; remaining > 0;) {
    const uint64_t wanted = records_holding(remaining);
    unsigned char* records;
    const unsigned got = read_records(state, buffers->data,
                                      wanted < UINT_MAX ? static_cast<unsigned>(wanted) : UINT_MAX,
                                      &records);
    if (got == 0) {
      if (file != nullptr) fclose(file);  // keeps what was written
      return report_read_failure(state);
    }
    size_t count = 0;
    for (unsigned i = 0; i < got; ++i) {
      const uint64_t left = remaining - count;
      convert_data_record(table, &content, records + i * record_size,
                          left < UINT32_MAX ? static_cast<uint32_t>(left) : UINT32_MAX);
      count += left < record_size ? static_cast<size_t>(left) : record_size;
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

bool extract_sparse_file(run_state* state, const entry& e, entry_buffers* buffers) {
  FILE* file = create_output_file(*state, e, buffers);
  if (!extract_sparse_data(state, file, e.path, e.sparse, e.sparse_map_in_data, e.data_size,
                           buffers->data)) {
    if (file != nullptr) fclose(file);
    return false;
  }
  if (file != nullptr && fclose(file) != 0)
    return report_write_error(*state, e.path);
  return true;
}

void apply_mode(const run_state& state, const char* path, unsigned permissions) {
  if (chmod(path, permissions) != 0)
    print_diagnostic(state, "%s: cannot change mode to %03o\n", path, permissions);
}

// Creates the missing directories of the first `length` bytes of `path`
// with mode 0755, unless they are those of buffers->known_dir. Returns
// false after "cannot create directory".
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

bool process_entry(run_state* state, const entry& e, entry_buffers* buffers) {
  const run_options& options = state->options;

  if (e.name_too_long) {
    print_warning(*state, "%s: name longer than %d bytes, entry skipped\n", e.path,
                  entry_path_size - 1);
    return skip_entry_data(state, buffers->data, e.data_size);
  }

  if (e.sparse_refused) {
    warn_refused_sparse_map(*state, e.path, e.sparse_refused_in, *e.sparse);
    return skip_entry_data(state, buffers->data, e.data_size);
  }

  if (options.local_only && is_non_local(e.path)) {
    print_diagnostic(*state, "%s: non-local path rejected\n", e.path);
    // Whatever its type, the entry's data is stepped over so that the next
    // record read is the next header.
    return skip_entry_data(state, buffers->data, e.data_size);
  }

  if (!options.list_only && e.dir_length >= 0 &&
      !make_parent_dirs(state, e.path, e.dir_length, buffers))
    return false;
  const unsigned permissions = e.mode & 0777;
  show_entry(state, e);
  if (options.list_only) return skip_entry_data(state, buffers->data, e.data_size);

  switch (e.type) {
    case '0':
    case '\0':
    case '7':  // contiguous files are plain files to everyone today
    case 'S':
      if (e.sparse != nullptr ? !extract_sparse_file(state, e, buffers)
                              : !extract_regular_file(state, e, buffers))
        return false;
      break;
    case '5':
    case 'D':  // a dumpdir's data lists the directory's names: not needed
      if (!exists(e.path) && mkdir(e.path, created_dir_mode) != 0)
        return report_cannot_create_dir(*state, e.path);
      if (!skip_entry_data(state, buffers->data, e.data_size)) return false;
      break;
    default:
      print_diagnostic(*state, "%s: file type %c ignored\n", e.path, e.type);
      return skip_entry_data(state, buffers->data, e.data_size);
  }
  apply_mode(*state, e.path, permissions);
  return true;
}
