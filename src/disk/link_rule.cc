#include "disk/link_rule.h"

namespace {

// Calls visit(component) for each component of `path` but "." and empty
// ones; stops early when visit returns false.
template <typename Visit>
void for_each_component(std::string_view path, Visit visit) {
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (!visit(component)) return;
  }
}

// The directory part of `path`: all before the last '/' that is followed
// by a name, a '/' at the end not counting.
std::string_view directory_part(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  return slash == std::string_view::npos || end == 0 ? std::string_view()
                                                      : path.substr(0, slash);
}

}  // namespace

bool link_target_leaves(std::string_view path, std::string_view target) {
  if (!target.empty() && target[0] == '/') return true;
  long depth = 0;
  bool climbs_in_path = false;
  for_each_component(directory_part(path), [&](std::string_view component) {
    climbs_in_path = component == "..";
    ++depth;
    return !climbs_in_path;
  });
  if (climbs_in_path) return true;
  bool leaves = false;
  bool named = false;  // a component other than ".." has been seen
  for_each_component(target, [&](std::string_view component) {
    if (component != "..")
      named = true;
    else
      leaves = named || --depth < 0;
    return !leaves;
  });
  return leaves;
}
