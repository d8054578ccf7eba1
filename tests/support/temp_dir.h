// A fresh directory under the system's temporary folder, removed with all
// it holds (read-only parts included) when the object goes.
#ifndef VEXT_TESTS_SUPPORT_TEMP_DIR_H_
#define VEXT_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// Whole contents of a file; empty when it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);
bool path_exists(const std::string& path);
// Permission bits (mode & 07777) of path, or -1.
int file_mode(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
// Relative paths of everything below `root`, sorted, directories with a
// trailing '/'.
std::string list_tree(const std::string& root);
// Runs a shell command; returns its exit status.
int shell(const std::string& command);
// True when `tool` is on PATH.
bool have_tool(const std::string& tool);

#endif  // VEXT_TESTS_SUPPORT_TEMP_DIR_H_
