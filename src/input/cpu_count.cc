// The affinity mask from sched_getaffinity; the quota from the cgroup file
// systems mounted where systemd and Docker mount them.
#include "input/cpu_count.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

std::string file_text(const std::string& path) {
  std::string text;
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return text;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
  fclose(file);
  return text;
}

// Whole CPUs a quota allows, rounded up; 0 for none.
unsigned cpus_for_quota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>((quota + period - 1) / period);
}

unsigned affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// The tightest quota of the cgroup at `path` under `root` and of its
// ancestors: a parent's quota binds its children too.
template <typename Quota>
unsigned tightest_quota(const std::string& root, std::string path, Quota quota_at) {
  unsigned tightest = 0;
  for (;;) {
    const unsigned cpus = quota_at(root + path);
    if (cpus > 0 && (tightest == 0 || cpus < tightest)) tightest = cpus;
    if (path.empty() || path == "/") break;
    const size_t slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return tightest;
}

unsigned quota_cpus() {
  const std::string cgroups = file_text("/proc/self/cgroup");
  unsigned v2 = 0, v1 = 0;
  const std::string v2_path = cgroup_path(cgroups, true);
  if (!v2_path.empty())
    v2 = tightest_quota("/sys/fs/cgroup", v2_path, [](const std::string& dir) {
      return cpus_in_cpu_max(file_text(dir + "/cpu.max"));
    });
  const std::string v1_path = cgroup_path(cgroups, false);
  if (!v1_path.empty())
    v1 = tightest_quota("/sys/fs/cgroup/cpu", v1_path, [](const std::string& dir) {
      return cpus_in_cfs_quota(file_text(dir + "/cpu.cfs_quota_us"),
                               file_text(dir + "/cpu.cfs_period_us"));
    });
  if (v1 > 0 && (v2 == 0 || v1 < v2)) return v1;
  return v2;
}

}  // namespace

unsigned cpus_in_cpu_max(const std::string& cpu_max) {
  std::istringstream fields(cpu_max);
  std::string quota;
  long long period = 0;
  if (!(fields >> quota >> period) || quota == "max") return 0;
  return cpus_for_quota(atoll(quota.c_str()), period);
}

unsigned cpus_in_cfs_quota(const std::string& quota_us, const std::string& period_us) {
  if (quota_us.empty() || period_us.empty()) return 0;
  return cpus_for_quota(atoll(quota_us.c_str()), atoll(period_us.c_str()));
}

std::string cgroup_path(const std::string& proc_self_cgroup, bool v2) {
  std::istringstream lines(proc_self_cgroup);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (v2) {
      if (line.compare(0, first, "0") == 0 && controllers.empty()) return path;
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    while (std::getline(names, name, ','))
      if (name == "cpu") return path;
  }
  return std::string();
}

unsigned usable_cpus() {
  unsigned cpus = affinity_cpus();
  const unsigned quota = quota_cpus();
  if (quota > 0 && (cpus == 0 || quota < cpus)) cpus = quota;
  return cpus > 0 ? cpus : 1;
}
