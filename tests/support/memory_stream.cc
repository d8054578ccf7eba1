/*
 * Backs the test streams with temporary files, or with a read callback that can fail. Each object
 * closes its own FILE in its destructor, so a pointer taken from `get()` must not outlive it.
 */
#include "support/memory_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

input_stream::input_stream(const std::string& bytes) : file_(tmpfile()) {
  if (file_ == nullptr) abort();
  fwrite(bytes.data(), 1, bytes.size(), file_);
  rewind(file_);
}

input_stream::~input_stream() { fclose(file_); }

failing_input_stream::failing_input_stream(const std::string& bytes) : bytes_(bytes) {
  cookie_io_functions_t io = {};
  io.read = &failing_input_stream::read;
  file_ = fopencookie(this, "rb", io);
  if (file_ == nullptr) abort();
}

failing_input_stream::~failing_input_stream() { fclose(file_); }

ssize_t failing_input_stream::read(void* cookie, char* buffer, size_t size) {
  failing_input_stream* self = static_cast<failing_input_stream*>(cookie);
  size_t left = self->bytes_.size() - self->offset_;
  // Failing only once the bytes are used up makes stdio set the error flag; returning 0 here would
  // look like a plain end of file.
  if (left == 0) {
    errno = EIO;
    return -1;
  }
  size_t count = size < left ? size : left;
  memcpy(buffer, self->bytes_.data() + self->offset_, count);
  self->offset_ += count;
  return static_cast<ssize_t>(count);
}

output_stream::output_stream() : file_(tmpfile()) {
  if (file_ == nullptr) abort();
}

output_stream::~output_stream() { fclose(file_); }

std::string output_stream::contents() const {
  fflush(file_);
  // The position is the length only while it stands at the end.
  long end = ftell(file_);
  std::string bytes(static_cast<size_t>(end), '\0');
  rewind(file_);
  size_t got = fread(&bytes[0], 1, bytes.size(), file_);
  bytes.resize(got);
  // Later writes then append, and the next call measures everything again.
  fseek(file_, 0, SEEK_END);
  return bytes;
}
