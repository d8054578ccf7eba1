/*
 * Carries out one decoded entry at a time: process_entry settles whether it is skipped, listed or
 * extracted, and hands extraction to a function for regular files, sparse files, directories or
 * linked types. These share one entry_buffers, which holds the output tree, the data buffer and
 * the buffer of the output stream, so entries are handled strictly one after another.
 * open_extraction has to run before the first entry is extracted and close_extraction after the
 * last. Throughout, true lets the run go on, even past an entry that could not be made, and false
 * ends it.
 */
#include "walk/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "walk/listing.h"
#include "disk/sparse_writer.h"
#include "charset/translate.h"
#include "diagnostics.h"
#include "disk/attributes.h"
#include "disk/direct_copy.h"
#include "disk/links.h"
#include "disk/paths.h"
#include "disk/tree_messages.h"
#include "input/record_reader.h"

namespace {

// Sets *file to the output stream over a file opened at `where`, with the
// walk's buffer, or to null, after a warning, when no file could be made
// there: the data is then still consumed. False, after its line, when the
// machine failed (is_machine_failure): the run ends.
bool open_output_file(const run_output& output, const entry& e, const place& where,
                      unsigned permissions, entry_buffers* buffers, bool* mode_set,
                      FILE** file) {
  *file = nullptr;
  // Stays 0 when the place was not found, as no open is then tried.
  int error = 0;
  if (where.status == place_status::found) {
    const int fd = open_regular_file(&buffers->tree, where, permissions, mode_set);
    if (fd >= 0) {
      *file = fdopen(fd, "wb");
      if (*file == nullptr) {
        // errno is saved before close, which may overwrite it. A failed fdopen leaves the
        // descriptor open, so it is closed here.
        error = errno;
        close(fd);
      }
    } else {
      error = errno;
    }
  }
  if (*file == nullptr) {
    if (is_machine_failure(error)) {
      print_diagnostic(output, "%s: cannot create file: %s\n", e.path, strerror(error));
      return false;
    }
    print_warning(output, "%s: cannot create file\n", e.path);
    return true;
  }
  // Has to come before any other operation on the stream. The buffer is the same for every entry,
  // so each path closes its file before the next one is opened.
  setvbuf(*file, buffers->file_output, _IOFBF, sizeof buffers->file_output);
  return true;
}

// Writes out what is buffered, sets the mode through the descriptor and
// closes the file. With no file there is no descriptor, and the path is
// never chmodded: whatever stands there is not this entry's.
// With -p (`restoring`), owner, exact mode and time are set instead.
bool finish_output_file(const run_output& output, const output_tree& tree, FILE* file,
                        const char* path, unsigned permissions, bool mode_set,
                        attribute_state* restoring, const entry& e) {
  if (file == nullptr) {
    report_mode_unchanged(output, path, static_cast<int>(strlen(path)), permissions);
    return true;
  }
  // Flushed before the attributes are set: data written afterwards would move the modification
  // time that restore_file has just put back.
  if (fflush(file) != 0) {
    fclose(file);
    return report_write_error(output, path);
  }
  // Without -p, fchmod is needed only when opening the file did not settle the mode already. Its
  // failure is reported but does not end the run.
  if (restoring != nullptr)
    restore_file(output, restoring, fileno(file), e);
  else if (!mode_set && fchmod(fileno(file), mode_to_set(tree, permissions)) != 0)
    report_mode_unchanged(output, path, static_cast<int>(strlen(path)), permissions);
  // Closing can still bring up a write error, so its result counts as much as that of fwrite.
  if (fclose(file) != 0) return report_write_error(output, path);
  return true;
}

// Null without -p, which is how finish_output_file tells the two cases apart.
attribute_state* restoring_attributes(const run_options& options, entry_buffers* buffers) {
  return options.preserve ? &buffers->preserved.attributes : nullptr;
}

// Offers the whole data to direct_copy_entry_data first and copies record by record only when that
// declines. With a null file the loop still reads all the data, so that the input ends up at the
// next header.
bool extract_regular_file(const run_options& options, run_input* input,
                          const run_output& output, const entry& e, const place& where,
                          entry_buffers* buffers) {
  // Drops the set-ID and sticky bits: 04755 becomes 0755. With -p, restore_file gets the entry
  // itself and so its full mode.
  const unsigned permissions = e.mode & 0777;
  bool mode_set = false;
  FILE* file;
  if (!open_output_file(output, e, where, permissions, buffers, &mode_set, &file)) return false;

  uint64_t remaining = e.data_size;
  switch (direct_copy_entry_data(options, input, file, remaining)) {
    case direct_copy_result::declined: break;
    case direct_copy_result::copied: remaining = 0; break;
    case direct_copy_result::input_ended:
      if (file != nullptr) fclose(file);
      return report_read_failure(input, output);
    case direct_copy_result::write_failed:
      fclose(file);
      return report_write_error(output, e.path);
  }

  const unsigned char* table = options.translation_table;
  // Made once per file and passed to every record's conversion, so that what it holds carries over
  // from one record to the next.
  content_state content = initial_content_state(table);
  while (remaining > 0) {
    unsigned char* records;
    // May deliver fewer records than asked for, and `records` need not point into buffers->data.
    // For 1300 bytes it is asked for 3 records; if 2 come, 1024 bytes are written and the next
    // round asks for 1 record to get the last 276.
    const unsigned got = read_records(input, buffers->data, records_holding(remaining), &records);
    if (got == 0) {
      if (file != nullptr) fclose(file);  // keeps what was written
      return report_read_failure(input, output);
    }
    size_t count = 0;
    for (unsigned i = 0; i < got; ++i) {
      // Data bytes from this record to the entry's end. They are capped rather than just cast to
      // 32 bits, as exactly 4 GiB left would turn into 0.
      const uint64_t left = remaining - count;
      convert_data_record(table, &content, records + i * record_size,
                          left < UINT32_MAX ? static_cast<uint32_t>(left) : UINT32_MAX);
      // The last record adds only its data bytes, so its padding is never written to the file.
      count += left < record_size ? static_cast<size_t>(left) : record_size;
    }
    if (file != nullptr && fwrite(records, 1, count, file) != count) {
      fclose(file);
      return report_write_error(output, e.path);
    }
    remaining -= count;
  }
  return finish_output_file(output, buffers->tree, file, e.path, permissions, mode_set,
                            restoring_attributes(options, buffers), e);
}

// The map is judged before the file is opened: a refused one leaves what
// stands at the entry's name as it is.
bool extract_sparse_file(const run_options& options, run_input* input,
                         const run_output& output, const entry& e, const place& where,
                         entry_buffers* buffers) {
  sparse_data data;
  switch (take_sparse_map(input, output, e.path, e.sparse, e.sparse_map_in_data, e.data_size,
                          buffers->data, &data)) {
    case sparse_map_verdict::taken: break;
    // The run goes on with the next entry, this one's file never having been opened.
    case sparse_map_verdict::refused: return true;
    case sparse_map_verdict::failed: return false;
  }
  const unsigned permissions = e.mode & 0777;
  bool mode_set = false;
  FILE* file;
  if (!open_output_file(output, e, where, permissions, buffers, &mode_set, &file)) return false;
  if (!write_sparse_data(input, output, file, e.path, *e.sparse, &data, buffers->data)) {
    if (file != nullptr) fclose(file);
    return false;
  }
  return finish_output_file(output, buffers->tree, file, e.path, permissions, mode_set,
                            restoring_attributes(options, buffers), e);
}

// A directory keeps its sticky bit; set-user-ID and set-group-ID are dropped
// but with -p.
unsigned directory_permissions(const run_options& options, uint32_t mode) {
  // For example, 03755 gives 01755 without -p and stays 03755 with it.
  return mode & (options.preserve ? 07777 : 01777);
}

// Without -p the work ends once the directory is made. With it, attributes are restored through
// the descriptor make_directory returned; if there is none because the directory was swapped, that
// is reported and the run goes on.
bool extract_directory(const run_options& options, const run_output& output, const entry& e,
                       const place& where, entry_buffers* buffers) {
  const unsigned permissions = directory_permissions(options, e.mode);
  const made_directory made = make_directory(output, &buffers->tree, where, e.path, permissions);
  if (!made.ok || !options.preserve) return made.ok;
  attribute_state* attributes = &buffers->preserved.attributes;
  if (made.fd >= 0)
    restore_directory(output, attributes, &buffers->tree.directories, made.fd, e,
                      find_final_name(e.path).end);
  else if (made.swapped)
    report_not_restored(output, attributes, e, false);
  return true;
}

}  // namespace

// The tree is opened first because the preserve state takes its user. With -p the tree then points
// into the same entry_buffers, which therefore must not be moved or copied while in use.
void open_extraction(const run_options& options, entry_buffers* buffers) {
  open_output_tree(&buffers->tree, options.local_only, options.preserve);
  if (options.preserve) {
    open_preserve_state(&buffers->preserved, buffers->tree.user);
    buffers->tree.links = &buffers->preserved.links;
  }
}

// drop_link_target_dir is called without -p too, when open_preserve_state has not run.
void close_extraction(const run_output& output, entry_buffers* buffers) {
  drop_link_target_dir(&buffers->preserved);
  close_output_tree(output, &buffers->tree);
}

bool process_entry(const run_options& options, run_input* input, run_output* output,
                   const entry& e, entry_buffers* buffers) {
  // This test and the next two come before listing, so with -t as well such an entry gets its
  // message instead of a listing line.
  if (e.name_too_long) {
    print_warning(*output, "%s: name longer than %d bytes, entry skipped\n", e.path,
                  entry_path_size - 1);
    return skip_entry_data(input, *output, buffers->data, e.data_size);
  }

  if (e.sparse_refused) {
    warn_refused_sparse_map(*output, e.path, e.sparse_refused_in, *e.sparse);
    return skip_entry_data(input, *output, buffers->data, e.data_size);
  }

  if (options.local_only && is_non_local(e.path)) {
    print_diagnostic(*output, "%s: non-local path rejected\n", e.path);
    // Whatever its type, the entry's data is stepped over so that the next
    // record read is the next header.
    return skip_entry_data(input, *output, buffers->data, e.data_size);
  }
  // Returns before the output tree is touched.
  if (options.list_only) {
    show_entry(options, output, input->counters, e);
    return skip_entry_data(input, *output, buffers->data, e.data_size);
  }

  output_tree* tree = &buffers->tree;
  leave_directories_for(*output, tree, e.path);
  if (options.preserve) {
    // A refused entry gets neither a place nor a line from show_entry, but its data is still
    // skipped.
    if (refuse_linked_entry(*output, &buffers->preserved, tree, e))
      return skip_entry_data(input, *output, buffers->data, e.data_size);
  }
  // Two statuses get past the tests below: found and unavailable. With an unavailable place a file
  // is not opened, only warned about, and its data is still read; a directory is reported in the
  // switch.
  const place where = find_place(*output, tree, e.path);
  if (where.status == place_status::failed) return false;
  if (where.status == place_status::through_made_link) {
    report_through_made_link(*output, e.path);
    return skip_entry_data(input, *output, buffers->data, e.data_size);
  }
  if (where.status == place_status::rejected) {
    print_diagnostic(*output, "%s: non-local path rejected\n", e.path);
    return skip_entry_data(input, *output, buffers->data, e.data_size);
  }
  // Comes after the tests on the place, so a rejected name is not shown as extracted, and before
  // the work, so that messages about the entry follow its line.
  show_entry(options, output, input->counters, e);

  switch (e.type) {
    case '0':
    case '\0':
    case '7':  // contiguous files are plain files to everyone today
    case 'S':
      // The presence of a map decides, not the type letter: a type '0' entry with a map is written
      // as sparse, and an 'S' entry without one as a plain file.
      return e.sparse != nullptr ? extract_sparse_file(options, input, *output, e, where, buffers)
                                 : extract_regular_file(options, input, *output, e, where, buffers);
    case '5':
    case 'D':  // a dumpdir's data lists the directory's names: not needed
      if (where.status == place_status::unavailable)
        return report_cannot_create_dir(*output, e.path, static_cast<int>(strlen(e.path)), 0);
      return extract_directory(options, *output, e, where, buffers) &&
             skip_entry_data(input, *output, buffers->data, e.data_size);
    default:
      // Types not handled above are made only with -p, and only if makes_linked_type accepts them;
      // the rest are reported and their data skipped.
      if (options.preserve && makes_linked_type(buffers->preserved, e.type)) {
        return make_linked_entry(*output, &buffers->preserved, tree, e, where) &&
               skip_entry_data(input, *output, buffers->data, e.data_size);
      }
      print_diagnostic(*output, "%s: file type %c ignored\n", e.path, e.type);
      return skip_entry_data(input, *output, buffers->data, e.data_size);
  }
}
