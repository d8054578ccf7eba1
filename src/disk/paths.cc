/*
 * Takes paths apart by moving indexes over the caller's text. The directory part and the final
 * name both rest on one scan that drops trailing slashes. The two checks for leaving the current
 * directory walk components with next_component, whose only position is the caller's
 * path_component.
 */
#include "disk/paths.h"

#include <cstring>

namespace {

int length_without_trailing_slashes(const char* path) {
  int end = static_cast<int>(strlen(path));
  while (end > 0 && path[end - 1] == '/') --end;
  return end;
}

}  // namespace

int dir_part_length(const char* path) {
  // For "a/b/" the scan starts at 2 and stops at the slash at 1; "/" trims to nothing and gives
  // -1.
  int slash = length_without_trailing_slashes(path) - 1;
  while (slash >= 0 && path[slash] != '/') --slash;
  return slash;
}

final_name find_final_name(const char* path) {
  return {dir_part_length(path) + 1, length_without_trailing_slashes(path)};
}

int trimmed_dir_length(const char* path, int length) {
  // A "." goes together with the slash before it, so "x/." drops from 3 to 1, while "x/.." stays.
  while (length >= 2 &&
         (path[length - 1] == '/' || (path[length - 1] == '.' && path[length - 2] == '/')))
    length -= path[length - 1] == '/' ? 1 : 2;
  return length;
}

bool next_component(const char* text, int length, path_component* c) {
  int begin = c->end;
  while (begin < length && text[begin] == '/') ++begin;
  if (begin >= length) return false;
  int end = begin;
  while (end < length && text[end] != '/') ++end;
  c->begin = begin;
  c->end = end;
  return true;
}

bool is_dot(const char* text, const path_component& c) {
  return c.end - c.begin == 1 && text[c.begin] == '.';
}

bool is_dot_dot(const char* text, const path_component& c) {
  return c.end - c.begin == 2 && text[c.begin] == '.' && text[c.begin + 1] == '.';
}

void copy_component(const char* text, const path_component& c, char* name) {
  const size_t length = static_cast<size_t>(c.end - c.begin);
  memcpy(name, text + c.begin, length);
  name[length] = '\0';
}

bool is_non_local(const char* path) {
  if (path[0] == '/') return true;
  const int length = static_cast<int>(strlen(path));
  for (path_component c; next_component(path, length, &c);)
    if (is_dot_dot(path, c)) return true;
  return false;
}

bool link_target_leaves(const char* path, const char* target) {
  if (target[0] == '/') return true;
  // A bare name gives -1, which ends the walk below at once: depth stays 0 and a leading ".." is
  // refused.
  const int dir_length = dir_part_length(path);
  int depth = 0;
  for (path_component c; next_component(path, dir_length, &c);) {
    if (is_dot_dot(path, c)) return true;
    if (!is_dot(path, c)) ++depth;
  }
  const int target_length = static_cast<int>(strlen(target));
  bool named = false;  // a component other than ".." has been seen
  for (path_component c; next_component(target, target_length, &c);) {
    if (is_dot(target, c)) continue;
    // For a link at "a/b/l", "../../x" takes depth from 2 to 0 and passes; a third ".." gives -1.
    if (!is_dot_dot(target, c))
      named = true;
    else if (named || --depth < 0)
      return true;
  }
  return false;
}
