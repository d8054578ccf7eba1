// In-process streams for driving the core without a process: an input
// stream over bytes, and an output stream whose contents can be read back.
#ifndef VEXT_TESTS_SUPPORT_MEMORY_STREAM_H_
#define VEXT_TESTS_SUPPORT_MEMORY_STREAM_H_

#include <sys/types.h>

#include <cstdio>
#include <string>

// A readable FILE holding `bytes` (a temporary file, so it can also seek).
class input_stream {
 public:
  explicit input_stream(const std::string& bytes);
  ~input_stream();
  input_stream(const input_stream&) = delete;
  input_stream& operator=(const input_stream&) = delete;
  FILE* get() const { return file_; }

 private:
  FILE* file_;
};

// A readable FILE that yields `bytes` and then fails every read with EIO,
// so that ferror is set where the data stop.
class failing_input_stream {
 public:
  explicit failing_input_stream(const std::string& bytes);
  ~failing_input_stream();
  failing_input_stream(const failing_input_stream&) = delete;
  failing_input_stream& operator=(const failing_input_stream&) = delete;
  FILE* get() const { return file_; }

 private:
  static ssize_t read(void* cookie, char* buffer, size_t size);

  std::string bytes_;
  size_t offset_ = 0;
  FILE* file_;
};

// A writable FILE; contents() flushes and returns all written so far.
class output_stream {
 public:
  output_stream();
  ~output_stream();
  output_stream(const output_stream&) = delete;
  output_stream& operator=(const output_stream&) = delete;
  FILE* get() const { return file_; }
  std::string contents() const;

 private:
  FILE* file_;
};

#endif  // VEXT_TESTS_SUPPORT_MEMORY_STREAM_H_
