#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo_sim::sweep {

// A file's text, or none when it cannot be read.
using ReadFile = std::function<std::optional<std::string>(const std::string& path)>;

// The CPUs a cgroup v2 cpu.max ("QUOTA PERIOD", or "max PERIOD" for no limit) allows; none for
// no limit or for text that is not one.
std::optional<double> cpu_max_cpus(std::string_view cpu_max);

// The CPUs a cgroup v1 CFS quota allows, from cpu.cfs_quota_us and cpu.cfs_period_us; none for
// no limit (a quota of -1) or for text that is not one.
std::optional<double> cfs_quota_cpus(std::string_view quota_us, std::string_view period_us);

// The least CPU quota of this process's cgroups and their parents, v2 and v1 alike, found through
// /proc/self/cgroup and /proc/self/mountinfo as `read` gives them; none when none is set.
std::optional<double> cgroup_cpu_limit(const ReadFile& read);

// The CPUs a Slurm task was given, from SLURM_CPUS_PER_TASK's value (null when unset); none for
// anything but a whole number of at least 1.
std::optional<int> slurm_cpus_per_task(const char* value);

// The CPUs of an affinity mask of `affinity_cpus`, fewer when a quota allows less (a part of a
// CPU counts as one) or when Slurm gave the task fewer, at least 1.
int usable_cpus(int affinity_cpus, std::optional<double> quota,
                std::optional<int> cpus_per_task = std::nullopt);

// The CPUs this process may actually use: its affinity mask, its cgroups' quotas and, under
// Slurm, the CPUs per task.
int usable_cpus();

}  // namespace lumo_sim::sweep
