// A tree as text, for comparing what runs leave behind: one line for each
// name below a directory, parents first and each directory's names in byte
// order, every line spelt by the caller. The walk changes into each
// directory in turn, so that no path grows past what the system takes; the
// current directory is the named item's own while its line is made.
#ifndef VEXT_TESTS_SUPPORT_TREE_DESCRIPTION_H_
#define VEXT_TESTS_SUPPORT_TREE_DESCRIPTION_H_

#include <sys/stat.h>

#include <functional>
#include <string>

struct tree_item {
  const std::string& path;  // from the root, no '/' at either end
  const std::string& name;  // the last component, in the current directory
  const struct stat& info;  // lstat's, not following a link
};

// An item's line, without its newline. A directory's line is made before
// the walk goes into it: a line that opens a shut directory opens it for
// the walk too.
using tree_line = std::function<std::string(const tree_item& item)>;

// "" when `root` cannot be entered. The current directory is the same after.
std::string describe_tree(const std::string& root, const tree_line& line);

// The permission bits (mode & 07777) of `info` in octal, no leading zeros.
std::string octal_mode(const struct stat& info);

// "<size> <hash>" of a file's bytes, short whatever the size.
std::string size_and_hash(const std::string& bytes);

// The target of the symbolic link `path`; "" when it cannot be read.
std::string link_target(const std::string& path);

#endif  // VEXT_TESTS_SUPPORT_TREE_DESCRIPTION_H_
