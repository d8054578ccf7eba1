/*
 * Gives tests a scratch directory and small helpers for files and shell commands. The constructor
 * creates a uniquely named directory and the destructor removes it through `remove_tree`.
 * `collect` walks a tree in the same recursive way for `list_tree`, which sorts the result because
 * directory order is arbitrary. The checks on paths use lstat, so they describe a symbolic link
 * itself and not its target.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

void remove_tree(const std::string& path) {
  struct stat info;
  // Because lstat does not follow links, a link to a directory is unlinked below and nothing
  // outside the tree is touched.
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    // Without owner permissions the directory could not be listed or emptied; this comes before
    // opendir for that reason.
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Appends paths relative to `root`; `relative` is empty only at the top, which keeps a leading '/'
// off the names.
void collect(const std::string& root, const std::string& relative,
             std::vector<std::string>* out) {
  DIR* dir = opendir(relative.empty() ? root.c_str() : (root + "/" + relative).c_str());
  if (dir == nullptr) return;
  while (dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    std::string child = relative.empty() ? name : relative + "/" + name;
    struct stat info;
    if (lstat((root + "/" + child).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      out->push_back(child + "/");
      collect(root, child, out);
    } else {
      out->push_back(child);
    }
  }
  closedir(dir);
}

}  // namespace

temp_dir::temp_dir() {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vext-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) abort();
  path_ = buffer.data();
}

temp_dir::~temp_dir() { remove_tree(path_); }

std::string temp_dir::operator/(const std::string& relative) const {
  return path_ + "/" + relative;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

bool path_exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

int file_mode(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

bool is_directory(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string list_tree(const std::string& root) {
  std::vector<std::string> items;
  collect(root, "", &items);
  // The trailing '/' takes part in the order: "a-b" comes before "a/", since '-' is the lower
  // byte.
  std::sort(items.begin(), items.end());
  std::string out;
  for (const std::string& item : items) out += item + "\n";
  return out;
}

int shell(const std::string& command) {
  int status = system(command.c_str());
  // A shell ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_tool(const std::string& tool) {
  return shell("command -v " + tool + " >/dev/null 2>&1") == 0;
}
