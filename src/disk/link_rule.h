// The -l rule for symbolic link targets, judged by the text of the link's
// path and target alone, so that it holds whatever order the archive's
// entries come in and needs no memory of what the run made.
//
// Components are what lies between '/'; "." and empty ones are dropped.
// A target is refused when it is absolute, when a ".." follows any other
// component, or when its leading ".." climb more levels than the link's
// depth (the components of its directory part). What is left is a target
// of k leading ".." (k at most the depth) and then only names.
//
// Why no link the run leaves then leads outside the current directory W
// through the run's own links. Under -l every component of an entry's
// directory part is a real directory (a path through a symbolic link, the
// run's own or one that stood before, is refused) and the run never
// removes or renames a directory, so a link of depth d stands in a real
// directory d levels below W, and the ".." of each of those levels is the
// one above it. A hard link to a symbolic link puts the same text in
// another directory: it is judged by this rule at its own place, so every
// name of a symbolic link the run leaves has passed the rule where it
// stands. By induction on the number of links met while resolving:
//   (A) resolving a link from its own directory, d levels below W, ends
//       inside W: its k <= d leading ".." climb real directories to the
//       one d - k levels below W, and the names left are resolved by (B).
//   (B) resolving names only (no ".."), from a directory inside W, ends
//       inside W: a real directory takes the walk one level deeper, still
//       inside, and anything else but a link ends it; a link of the run's is resolved from its own directory,
//       where it stands, and by (A), which meets fewer links, ends inside
//       W; the walk goes on there with the names after it.
// Nothing here depends on which link was made first, nor on where a link
// points when it is made: a link may name one made later. What is not
// covered is a link that stood before the run and leads out: a target of
// the run's may go through it.
#ifndef VEXT_DISK_LINK_RULE_H_
#define VEXT_DISK_LINK_RULE_H_

#include <string_view>

// True when, under -l, a symbolic link at `path` (an entry's path, with
// no ".." component) must not be made with `target`. A ".." in the
// directory part of `path` leaves nothing to count from: refused.
bool link_target_leaves(std::string_view path, std::string_view target);

#endif  // VEXT_DISK_LINK_RULE_H_
