/*
 * Turns a directory tree into text by changing into each directory and looking names up relative
 * to it. `describe_tree` remembers the starting directory as a descriptor, lets `describe_here`
 * recurse, and returns through that descriptor. The current directory is shared by the whole
 * process, so nothing else may depend on it during the walk.
 */
#include "support/tree_description.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The names in the current directory, sorted.
std::vector<std::string> names_here() {
  // The names are gathered and the directory closed before any descent, so depth does not use up
  // descriptors.
  std::vector<std::string> names;
  if (DIR* dir = opendir(".")) {
    while (dirent* d = readdir(dir)) {
      const std::string name = d->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The lines of the current directory, whose path from the root is
// `prefix`; false when the walk could not come back up.
bool describe_here(const std::string& prefix, const tree_line& line, std::string* lines) {
  for (const std::string& name : names_here()) {
    struct stat info;
    if (lstat(name.c_str(), &info) != 0) continue;
    const std::string path = prefix + name;
    *lines += line(tree_item{path, name, info}) + "\n";
    // A directory that cannot be entered keeps its line but gets none below it.
    if (!S_ISDIR(info.st_mode) || chdir(name.c_str()) != 0) continue;
    const bool back = describe_here(path + "/", line, lines);
    // Once the way back up fails, the remaining names would be looked up in the wrong directory,
    // so every level stops.
    if (!back || chdir("..") != 0) return false;
  }
  return true;
}

}  // namespace

std::string describe_tree(const std::string& root, const tree_line& line) {
  std::string lines;
  const int previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (previous < 0) return lines;
  bool back = chdir(root.c_str()) != 0 || describe_here("", line, &lines);
  // fchdir stands first so that it runs even after a failed walk.
  back = fchdir(previous) == 0 && back;
  if (!back) lines += "(the walk could not come back up)\n";
  close(previous);
  return lines;
}

std::string octal_mode(const struct stat& info) {
  char text[16];
  snprintf(text, sizeof text, "%o", static_cast<unsigned>(info.st_mode & 07777));
  return text;
}

std::string size_and_hash(const std::string& bytes) {
  // std::hash values are only sure to agree within one run of the program, so they should not be
  // stored as expected results.
  return std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>{}(bytes));
}

std::string link_target(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  // readlink adds no NUL, hence the explicit length.
  return std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
}
