// The -l rule for symbolic link targets, by the text of the link's path
// and target alone (paths.h). Whole runs, with the links made on disk and
// both orders of a chain, are in preserve_test.
#include "disk/paths.h"

#include <gtest/gtest.h>

namespace {

TEST(LinkTargetRule, RefusesWhatCouldLeadOutWhateverElseTheRunMakes) {
  struct {
    const char* path;
    const char* target;
    bool leaves;
  } cases[] = {
      // Names only, from any depth.
      {"l", "f", false},
      {"l", "d/e/f", false},
      {"a/b/l", "f", false},
      {"l", "", false},
      {"l", ".", false},
      {"l", "./", false},
      {"l", "d//e/./f/", false},
      // Absolute.
      {"l", "/", true},
      {"a/b/l", "/etc/passwd", true},
      {"l", "//x", true},
      // Leading ".." against the depth, "." and empty components not counted.
      {"a/l", "..", false},
      {"a/l", "../f", false},
      {"a/b/l", "../../f", false},
      {"a/b/l", "../../../f", true},
      {"l", "..", true},
      {"l", "../x", true},
      {"./l", "../x", true},
      {"a/./l", "../x", false},
      {"./a/.//l", "../../x", true},
      {"a//b/l", "./.././../f", false},
      {"a/b/l/", "../../f", false},  // a trailing '/' ends the name, not a level
      {"a/b", "../..", true},
      // ".." after a name: that name may be a link elsewhere.
      {"a/b/l", "x/../f", true},
      {"a/b/l", "../x/..", true},
      {"l", "x/..", true},
      {"l", "./x/./..", true},
      {"a/l", "a/a/a/../../../..", true},
      // A directory part that climbs leaves nothing to count from.
      {"a/../b/l", "f", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(link_target_leaves(c.path, c.target), c.leaves)
        << c.path << " -> " << c.target;
}

}  // namespace
