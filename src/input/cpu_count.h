// How many CPUs this process may use at once: those its affinity mask
// allows, and no more than a cgroup's CPU quota (cgroup v2 cpu.max, or
// v1 cpu.cfs_quota_us over cpu.cfs_period_us) where one is set. A quota
// of 1.5 CPUs counts as 2. The parallel decoder runs only where this
// leaves room for its workers beside the reading and writing threads.
//
// It reads /proc and /sys only; anything it cannot read counts as no
// limit. It never fails: the answer is at least 1.
#ifndef VEXT_INPUT_CPU_COUNT_H_
#define VEXT_INPUT_CPU_COUNT_H_

#include <string>

unsigned usable_cpus();

// The parts, for tests. Each returns 0 for "no limit" (or unreadable).
// `cpu_max` is a cgroup v2 cpu.max file's text ("max 100000", "150000
// 100000"); v1 gives its two files' texts.
unsigned cpus_in_cpu_max(const std::string& cpu_max);
unsigned cpus_in_cfs_quota(const std::string& quota_us, const std::string& period_us);
// The cgroup path of this process's v2 entry ("0::/a/b") or of its v1
// cpu controller ("4:cpu,cpuacct:/a"), from /proc/self/cgroup's text.
std::string cgroup_path(const std::string& proc_self_cgroup, bool v2);

#endif  // VEXT_INPUT_CPU_COUNT_H_
