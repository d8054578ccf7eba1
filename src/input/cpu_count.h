// How many CPUs this process may use at once: those its affinity mask
// allows, and no more than a cgroup's CPU quota (cgroup v2 cpu.max, or
// v1 cpu.cfs_quota_us over cpu.cfs_period_us, of its cgroup and every
// one above it) where one is set. A quota of 1.5 CPUs counts as 2. The
// parallel decoder runs only where this leaves room for its workers.
//
// It reads /proc and /sys only; anything it cannot read counts as no
// limit. It never fails: the answer is at least 1.
#ifndef VEXT_INPUT_CPU_COUNT_H_
#define VEXT_INPUT_CPU_COUNT_H_

#include <cstddef>

unsigned usable_cpus();

// Those the affinity mask allows alone (0 when it cannot be read): one
// system call, where usable_cpus reads the cgroup files too.
unsigned affinity_cpus();

// The parts, for tests. Each quota is 0 for "no limit" (or unreadable).
// `cpu_max` is a cgroup v2 cpu.max file's text ("max 100000", "150000
// 100000"); v1 gives its two files' texts.
unsigned cpus_in_cpu_max(const char* cpu_max);
unsigned cpus_in_cfs_quota(const char* quota_us, const char* period_us);
// Writes to path[0..size) the cgroup path of this process's v2 entry
// ("0::/a/b") or of its v1 cpu controller ("4:cpu,cpuacct:/a"), from
// /proc/self/cgroup's text. False when there is none (or it is too long).
bool cgroup_path(const char* proc_self_cgroup, bool v2, char* path, size_t size);

#endif  // VEXT_INPUT_CPU_COUNT_H_
