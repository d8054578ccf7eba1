// In-process streams for driving the core without a process: an input
// stream over bytes, and an output stream whose contents can be read back.
#ifndef VEXT_TESTS_SUPPORT_MEMORY_STREAM_H_
#define VEXT_TESTS_SUPPORT_MEMORY_STREAM_H_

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
