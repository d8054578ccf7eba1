/*
 * Puts a plain tar stream and a gzip reader behind the same three callbacks, with the source
 * itself passed as the context pointer, so no state is kept here.
 */
#include "input/record_input.h"

#include "input/gz_reader.h"
#include "record.h"

namespace {

unsigned take_plain(void* context, unsigned char* record, unsigned, unsigned char** records) {
  *records = record;
  // Asking for one item of record_size bytes makes fread return 0 on a short last record, so a
  // partial record is not delivered.
  return fread(record, record_size, 1, static_cast<FILE*>(context)) == 1 ? 1 : 0;
}

input_end plain_stopped(void* context) {
  return ferror(static_cast<FILE*>(context)) ? input_end::read_error : input_end::failed;
}

input_end plain_finished(void* context) {
  return ferror(static_cast<FILE*>(context)) ? input_end::read_error : input_end::complete;
}

unsigned take_decoded(void* context, unsigned char* record, unsigned most,
                      unsigned char** records) {
  gz_reader* reader = static_cast<gz_reader*>(context);
  // When nothing can be handed out in place, this falls through to a copying read of one record.
  if (most > 1) {
    const unsigned taken = gz_reader_take(reader, record_size, most, records);
    if (taken > 0) return taken;
  }
  *records = record;
  return gz_reader_read(reader, record, record_size) == static_cast<int>(record_size) ? 1 : 0;
}

input_end decoded_end(void* context) {
  return gzip_input_end(gz_reader_finish(static_cast<gz_reader*>(context)));
}

}  // namespace

record_input plain_record_input(FILE* in) {
  return record_input{take_plain, plain_stopped, plain_finished, in, in, false};
}

record_input gzip_record_input(gz_reader* reader) {
  return record_input{take_decoded, decoded_end, decoded_end, reader, nullptr, true};
}
