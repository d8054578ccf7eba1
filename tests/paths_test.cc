// Paths taken apart as text: the one answer every unit gets for the
// directory part, the final name and the components of a path.
#include "disk/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A directory length of -1 means the path has no directory part, while 0, as for "/x", means the
// root. Trailing slashes belong to neither part, so "a/b/" splits like "a/b". An all-slash path
// has an empty final name.
TEST(Paths, DirectoryPartAndFinalName) {
  struct {
    const char* path;
    int dir_length;
    const char* name;
  } cases[] = {
      {"file", -1, "file"}, {"a/b", 1, "b"},       {"a/b/", 1, "b"},   {"d/", -1, "d"},
      {"d//", -1, "d"},     {"x/y/z", 3, "z"},     {"/x", 0, "x"},     {"/", -1, ""},
      {"//", -1, ""},       {"a//b", 2, "b"},      {"a/./b", 3, "b"},  {"./a", 1, "a"},
      {"", -1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dir_part_length(c.path), c.dir_length) << c.path;
    const final_name name = find_final_name(c.path);
    // The name starts one past the slash that ends the directory part, and -1 makes that 0. For
    // "a//b" the length 2 keeps one slash in the directory part, and the name begins at 3.
    EXPECT_EQ(name.begin, c.dir_length + 1) << c.path;
    EXPECT_EQ(std::string(c.path + name.begin, c.path + name.end), c.name) << c.path;
  }
}

// At least one character of a non-empty path stays, hence "/" and "." unchanged. Only a whole "."
// component is dropped: "a/b." and "x/.." keep their ends.
TEST(Paths, TrimmedDirectoryPartDropsEmptyAndDotEnds) {
  struct {
    const char* dir;
    const char* trimmed;
  } cases[] = {
      {"x", "x"},   {"x/", "x"},     {"x//", "x"},    {"x/.", "x"}, {"x/./.", "x"},
      {"x/.//", "x"}, {"/", "/"},    {"./", "."},     {".", "."},   {"x/..", "x/.."},
      {"a/b.", "a/b."}, {"", ""},
  };
  for (const auto& c : cases) {
    const int length = trimmed_dir_length(c.dir, static_cast<int>(strlen(c.dir)));
    EXPECT_EQ(std::string(c.dir, static_cast<size_t>(length)), c.trimmed) << c.dir;
  }
}

TEST(Paths, ComponentsSkipEmptyOnes) {
  struct {
    const char* path;
    const char* components;  // joined by '|'
  } cases[] = {
      {"", ""},          {"a", "a"},           {"/a", "a"},        {"a//b", "a|b"},
      {"a/./b/", "a|.|b"}, {"//", ""},         {"../x", "..|x"},   {"ab/cd/e", "ab|cd|e"},
  };
  for (const auto& c : cases) {
    std::string joined;
    char name[64];
    const int length = static_cast<int>(strlen(c.path));
    // The component carries the position between calls, so it is declared in the loop for each row
    // to start afresh.
    for (path_component part; next_component(c.path, length, &part);) {
      copy_component(c.path, part, name);
      if (!joined.empty()) joined += '|';
      joined += name;
    }
    EXPECT_EQ(joined, c.components) << c.path;
  }
  // Only as far as the length given.
  path_component part;
  // Length 4 leaves "ab/c" to be seen: first "ab", then "c" of length 1, then nothing.
  ASSERT_TRUE(next_component("ab/cd", 4, &part));
  ASSERT_TRUE(next_component("ab/cd", 4, &part));
  EXPECT_EQ(part.end - part.begin, 1);
  EXPECT_FALSE(next_component("ab/cd", 4, &part));
}

// Names that merely begin with dots, "..." and "..x", count as ordinary ones, 'n'.
TEST(Paths, DotAndDotDotAreWholeComponents) {
  const char* text = "./../.../..x/.";
  const int length = static_cast<int>(strlen(text));
  std::string kinds;
  for (path_component c; next_component(text, length, &c);)
    kinds += is_dot(text, c) ? 'd' : is_dot_dot(text, c) ? 'D' : 'n';
  EXPECT_EQ(kinds, "dDnnd");
}

}  // namespace
