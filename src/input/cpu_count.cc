// The affinity mask from sched_getaffinity; the quota from the cgroup file
// systems where systemd and container runtimes mount them. Plain C
// strings: the program does without the C++ library's runtime.
#include "input/cpu_count.h"

#include <sched.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum : size_t { text_size = 4096 };

// The file's first text_size - 1 bytes, or "" when it cannot be read.
void read_text(const char* path, char* text) {
  text[0] = '\0';
  FILE* file = fopen(path, "r");
  if (file == nullptr) return;
  const size_t count = fread(text, 1, text_size - 1, file);
  text[count] = '\0';
  fclose(file);
}

// Whole CPUs a quota allows, rounded up; 0 for none.
unsigned cpus_for_quota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>((quota + period - 1) / period);
}

unsigned v2_quota_at(const char* dir) {
  char path[PATH_MAX + 32], text[text_size];
  snprintf(path, sizeof path, "%s/cpu.max", dir);
  read_text(path, text);
  return cpus_in_cpu_max(text);
}

unsigned v1_quota_at(const char* dir) {
  char path[PATH_MAX + 32], quota[text_size], period[text_size];
  snprintf(path, sizeof path, "%s/cpu.cfs_quota_us", dir);
  read_text(path, quota);
  snprintf(path, sizeof path, "%s/cpu.cfs_period_us", dir);
  read_text(path, period);
  return cpus_in_cfs_quota(quota, period);
}

// The tightest quota of the cgroup at `path` under `root` and of those
// above it: a parent's quota binds its children too.
unsigned tightest_quota(const char* root, const char* path, unsigned (*quota_at)(const char*)) {
  char dir[PATH_MAX + 1];
  if (strcmp(path, "/") == 0) path = "";  // the root cgroup is the root itself
  if (snprintf(dir, sizeof dir, "%s%s", root, path) >= static_cast<int>(sizeof dir)) return 0;
  const size_t root_length = strlen(root);
  unsigned tightest = 0;
  for (;;) {
    const unsigned cpus = quota_at(dir);
    if (cpus > 0 && (tightest == 0 || cpus < tightest)) tightest = cpus;
    char* slash = strrchr(dir, '/');
    if (slash == nullptr || static_cast<size_t>(slash - dir) < root_length) break;
    *slash = '\0';
  }
  return tightest;
}

unsigned quota_cpus() {
  char cgroups[text_size], path[PATH_MAX];
  read_text("/proc/self/cgroup", cgroups);
  unsigned v2 = 0, v1 = 0;
  if (cgroup_path(cgroups, true, path, sizeof path))
    v2 = tightest_quota("/sys/fs/cgroup", path, v2_quota_at);
  if (cgroup_path(cgroups, false, path, sizeof path))
    v1 = tightest_quota("/sys/fs/cgroup/cpu", path, v1_quota_at);
  if (v1 > 0 && (v2 == 0 || v1 < v2)) return v1;
  return v2;
}

}  // namespace

unsigned affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

unsigned cpus_in_cpu_max(const char* cpu_max) {
  if (strncmp(cpu_max, "max", 3) == 0) return 0;
  char* end;
  const long long quota = strtoll(cpu_max, &end, 10);
  if (end == cpu_max) return 0;
  return cpus_for_quota(quota, strtoll(end, nullptr, 10));
}

unsigned cpus_in_cfs_quota(const char* quota_us, const char* period_us) {
  return cpus_for_quota(strtoll(quota_us, nullptr, 10), strtoll(period_us, nullptr, 10));
}

bool cgroup_path(const char* proc_self_cgroup, bool v2, char* path, size_t size) {
  for (const char* line = proc_self_cgroup; *line != '\0';) {
    const char* line_end = strchr(line, '\n');
    if (line_end == nullptr) line_end = line + strlen(line);
    const char* first = static_cast<const char*>(memchr(line, ':', line_end - line));
    const char* second =
        first ? static_cast<const char*>(memchr(first + 1, ':', line_end - first - 1)) : nullptr;
    bool match = false;
    if (second != nullptr) {
      if (v2) {
        match = first - line == 1 && line[0] == '0' && second == first + 1;
      } else {
        // One of the comma-separated controllers is "cpu".
        for (const char* name = first + 1; name < second;) {
          const char* comma = static_cast<const char*>(memchr(name, ',', second - name));
          const char* name_end = comma ? comma : second;
          if (name_end - name == 3 && strncmp(name, "cpu", 3) == 0) match = true;
          name = name_end + 1;
        }
      }
    }
    if (match) {
      const size_t length = static_cast<size_t>(line_end - second - 1);
      if (length + 1 > size) return false;
      memcpy(path, second + 1, length);
      path[length] = '\0';
      return true;
    }
    line = *line_end == '\n' ? line_end + 1 : line_end;
  }
  return false;
}

unsigned usable_cpus() {
  unsigned cpus = affinity_cpus();
  const unsigned quota = quota_cpus();
  if (quota > 0 && (cpus == 0 || quota < cpus)) cpus = quota;
  return cpus > 0 ? cpus : 1;
}
