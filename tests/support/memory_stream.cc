#include "support/memory_stream.h"

#include <cstdlib>

input_stream::input_stream(const std::string& bytes) : file_(tmpfile()) {
  if (file_ == nullptr) abort();
  fwrite(bytes.data(), 1, bytes.size(), file_);
  rewind(file_);
}

input_stream::~input_stream() { fclose(file_); }

output_stream::output_stream() : file_(tmpfile()) {
  if (file_ == nullptr) abort();
}

output_stream::~output_stream() { fclose(file_); }

std::string output_stream::contents() const {
  fflush(file_);
  long end = ftell(file_);
  std::string bytes(static_cast<size_t>(end), '\0');
  rewind(file_);
  size_t got = fread(&bytes[0], 1, bytes.size(), file_);
  bytes.resize(got);
  fseek(file_, 0, SEEK_END);
  return bytes;
}
