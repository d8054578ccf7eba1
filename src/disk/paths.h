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

#endif  // VEXT_DISK_PATHS_H_
