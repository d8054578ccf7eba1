// Paths as an archive gives them, taken apart as text: the directory part,
// the final name, the components one at a time, and whether a path leaves
// the current directory. Nothing here touches the disk, allocates or
// keeps state; every other unit that splits or walks a path does it here,
// so that "a//b", "a/./b", "a/b/" and "/x" mean one thing everywhere.
//
// Positions are byte offsets into the text given; no function writes to it.
#ifndef VEXT_DISK_PATHS_H_
#define VEXT_DISK_PATHS_H_

// The length of the directory part of `path`: the text before the last '/'
// that is followed by a name, a '/' at the end ignored. -1 when there is
// none ("a", "a/"); 0 for the root ("/x"). "a/b/" and "a/b" give 1.
int dir_part_length(const char* path);

// Where the final name of `path` lies: from dir_part_length + 1 up to
// name_end, which leaves out the '/' at the end of "d/" or "d//". Empty
// for "/" and "//", which name the root.
struct final_name {
  int begin;
  int end;
};
final_name find_final_name(const char* path);

// The directory part `path`[0..length) with its empty and "." components
// at the end dropped: "x//y" and "x/./y" lie in x, as "x/y" does. Never
// shorter than 1 when `length` is at least 1, so "/" and "./" stay.
int trimmed_dir_length(const char* path, int length);

// One component of a path: text[begin..end), never empty.
struct path_component {
  int begin = 0;
  int end = 0;  // the iterator starts here
};

// Moves `c` to the next non-empty component of text[0..length) after it
// ("a//b" and "/a" have no empty one). False when none is left. A loop
// over a path reads:
//   for (path_component c; next_component(text, length, &c);) ...
bool next_component(const char* text, int length, path_component* c);

bool is_dot(const char* text, const path_component& c);
bool is_dot_dot(const char* text, const path_component& c);

// Copies the component into `name` (as long as the path it is from, plus
// its NUL).
void copy_component(const char* text, const path_component& c, char* name);

// True when `path` leaves the current directory: it begins with '/' or has
// a ".." component anywhere.
bool is_non_local(const char* path);

// The -l rule for symbolic link targets, judged by the text of the link's
// path and target alone, so that it holds whatever the order of the
// archive's entries and needs no memory of what the run made. With "."
// and empty components dropped, a target is refused when it is absolute,
// when a ".." follows any other component, or when its leading ".." are
// more than the link's depth (the components of its directory part). A
// target let through is k leading ".." (k at most the depth), then names.
//
// Why no link the run leaves then leads outside the current directory W
// through the run's own links. Under -l every component of an entry's
// directory part is a real directory (a path through a symbolic link, the
// run's or one that stood before, is refused) and the run removes or
// renames no directory but its private ones, which never hold a link, so
// a link of depth d stands in a real directory d levels below W, each
// level's ".." the one above it. A hard link to a symbolic link is the
// same text in another directory, and is judged by this rule at its own
// place: every name of a symbolic link the run leaves has passed the rule
// where it stands. By induction on the number of links met while
// resolving:
//   (A) a link resolved from its own directory, d levels below W, ends
//       inside W: its k <= d leading ".." climb real directories to the
//       one d - k levels below W, and what is left is names, as in (B).
//   (B) names alone, resolved from a directory inside W, end inside W: a
//       real directory takes the walk one level down, anything else but
//       a link ends it there, and a link of the run's is resolved from
//       its own directory, where it stands, and by (A), with fewer links
//       met, ends inside W, from where the walk goes on.
// No step depends on which link was made first, nor on what a target
// names when it is made. Not covered: a link that stood before the run
// and leads out, which a target of the run's may go through.
//
// True when under -l a symbolic link at `path`, an entry's path that
// is_non_local let through, must not be made with `target`. A ".." in the
// directory part of `path` leaves nothing to count from: refused.
bool link_target_leaves(const char* path, const char* target);

#endif  // VEXT_DISK_PATHS_H_
