/*
 * Checks how many CPUs a process may count on, from the text of kernel files up to one whole
 * number. The first tables feed raw quota text to the parsers; the `CgroupLimit` table feeds whole
 * sets of files through a fake reader, so cgroup layouts of other machines are tried without
 * touching this one's. The results then meet in the `usable_cpus` that takes the affinity count,
 * the quota and Slurm's number as arguments. The last two tests call the one without arguments
 * against the real environment and the real mask. Throughout, input that can't be understood gives
 * `nullopt`, meaning no limit, not an error.
 */
#include "sweep/usable_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>

namespace lumo_sim::sweep {
namespace {

// One content of a v2 `cpu.max` file, quota then period, and the CPUs it allows; `nullopt` where
// it sets no limit.
struct QuotaText {
    const char* text;
    std::optional<double> cpus;
};

// The limit is quota over period: 150000 / 100000 is 1.5 CPUs. Both numbers must be there, whole
// and above zero, with nothing after them but a newline. A number too long for 64 bits is refused
// as well, not cut to the largest value.
TEST(CpuMax, ReadsAQuotaAndRefusesWhatIsNotOne) {
    for (const QuotaText& c : std::initializer_list<QuotaText>{
             {"150000 100000\n", 1.5},
             {"50000 100000", 0.5},
             {"400000 100000", 4.0},
             {"max 100000\n", std::nullopt},
             {"max", std::nullopt},
             {"", std::nullopt},
             {"150000", std::nullopt},
             {"150000 100000 7", std::nullopt},
             {"0 100000", std::nullopt},
             {"150000 0", std::nullopt},
             {"-5 100000", std::nullopt},
             {"1.5 1", std::nullopt},
             {"banana 100000", std::nullopt},
             {"99999999999999999999999 100000", std::nullopt},
         }) {
        // Exact comparison of doubles holds here because 1.5, 0.5 and 4.0 have exact binary forms;
        // a case such as 1/3 would need a tolerance. The quotes make an empty text visible in a
        // failure.
        EXPECT_EQ(cpu_max_cpus(c.text), c.cpus) << '"' << c.text << '"';
    }
}

// The v1 form keeps quota and period in two files, so either can be empty on its own. A quota of
// -1 means no limit, and a period of 0 must be refused before the division.
TEST(CfsQuota, ReadsAQuotaAndMinusOneAsNoLimit) {
    struct Case {
        const char* quota;
        const char* period;
        std::optional<double> cpus;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"200000\n", "100000\n", 2.0},
             {"25000", "100000", 0.25},
             {"-1\n", "100000\n", std::nullopt},
             {"", "100000", std::nullopt},
             {"100000", "", std::nullopt},
             {"100000", "0", std::nullopt},
             {"1e5", "100000", std::nullopt},
         }) {
        EXPECT_EQ(cfs_quota_cpus(c.quota, c.period), c.cpus) << c.quota << " / " << c.period;
    }
}

// The files a process's cgroups are read from, as on a few kinds of machine.
struct Machine {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Path to content. A path left out stands for a file that can't be read.
    std::map<std::string, std::string> files;
    std::optional<double> limit;
};

// The fourth field is the cgroup that the mount shows as its root, the fifth is where it is
// mounted, and the type follows the lone dash.
const char* const kV2Mount = "30 24 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// In v1 each controller has its own mount. The memory line comes first, so taking the first cgroup
// mount instead of the one with the `cpu` option would look in the wrong directory.
const char* const kV1Mounts =
    "25 24 0:22 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
    "26 24 0:23 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
    "27 24 0:24 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n";

class CgroupLimit : public ::testing::TestWithParam<Machine> {};

TEST_P(CgroupLimit, IsTheLeastQuotaOfTheProcesssCgroupsAndTheirParents) {
    const Machine& m = GetParam();
    // Takes the place of reading the disk. It holds the parameter by reference, which is fine
    // since the parameter outlives the test body.
    const ReadFile read = [&m](const std::string& path) -> std::optional<std::string> {
        const auto it = m.files.find(path);
        if (it == m.files.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(cgroup_cpu_limit(read), m.limit);
}

// The least limit on the way up wins: with 4.0 on the job and 1.0 on its parent the answer is 1.0,
// and in `hybrid` v1's 3.0 yields to v2's 2.5. A parent without a quota file, or with -1, is
// passed over. `\\040` puts a backslash and 040 in the text, which is how mountinfo writes a
// space, so the path must be decoded before it is used. `files_not_as_expected` does hold a quota
// of 1.0, but its malformed lines must not lead to it.
INSTANTIATE_TEST_SUITE_P(
    Table, CgroupLimit,
    ::testing::Values(
        Machine{"v2_unlimited",
                {{"/proc/self/cgroup", "0::/user.slice/session-1.scope\n"},
                 {"/proc/self/mountinfo", kV2Mount},
                 {"/sys/fs/cgroup/user.slice/session-1.scope/cpu.max", "max 100000\n"},
                 {"/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}},
                std::nullopt},
        Machine{"v2_own_quota",
                {{"/proc/self/cgroup", "0::/jobs/sweep\n"},
                 {"/proc/self/mountinfo", kV2Mount},
                 {"/sys/fs/cgroup/jobs/sweep/cpu.max", "150000 100000\n"}},
                1.5},
        Machine{"v2_parent_quota_is_less",
                {{"/proc/self/cgroup", "0::/jobs/sweep\n"},
                 {"/proc/self/mountinfo", kV2Mount},
                 {"/sys/fs/cgroup/jobs/sweep/cpu.max", "400000 100000\n"},
                 {"/sys/fs/cgroup/jobs/cpu.max", "100000 100000\n"}},
                1.0},
        // A container sees its own cgroup as the mount's root.
        Machine{"v2_container",
                {{"/proc/self/cgroup", "0::/\n"},
                 {"/proc/self/mountinfo",
                  "40 30 0:26 /kubepods/pod1/c1 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"},
                 {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
                2.0},
        Machine{"v2_mounted_at_a_path_with_a_space",
                {{"/proc/self/cgroup", "0::/a\n"},
                 {"/proc/self/mountinfo", "30 24 0:26 / /mnt/cg\\040two rw - cgroup2 none rw\n"},
                 {"/mnt/cg two/a/cpu.max", "300000 100000"}},
                3.0},
        Machine{"v1_cfs_quota",
                {{"/proc/self/cgroup",
                  "4:memory:/slurm/job_7\n2:cpu,cpuacct:/slurm/job_7\n1:cpuset:/\n"},
                 {"/proc/self/mountinfo", kV1Mounts},
                 {"/sys/fs/cgroup/cpu,cpuacct/slurm/job_7/cpu.cfs_quota_us", "50000\n"},
                 {"/sys/fs/cgroup/cpu,cpuacct/slurm/job_7/cpu.cfs_period_us", "100000\n"},
                 {"/sys/fs/cgroup/cpu,cpuacct/slurm/cpu.cfs_quota_us", "-1\n"},
                 {"/sys/fs/cgroup/cpu,cpuacct/slurm/cpu.cfs_period_us", "100000\n"}},
                0.5},
        Machine{"v1_no_quota",
                {{"/proc/self/cgroup", "2:cpu,cpuacct:/\n"},
                 {"/proc/self/mountinfo", kV1Mounts},
                 {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
                 {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
                std::nullopt},
        // v1 controllers with v2 beside them: the less of the two.
        Machine{"hybrid",
                {{"/proc/self/cgroup", "2:cpu,cpuacct:/box\n0::/box\n"},
                 {"/proc/self/mountinfo",
                  std::string(kV1Mounts) +
                      "31 24 0:27 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"},
                 {"/sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_quota_us", "300000"},
                 {"/sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_period_us", "100000"},
                 {"/sys/fs/cgroup/unified/box/cpu.max", "250000 100000"}},
                2.5},
        Machine{"files_not_as_expected",
                {{"/proc/self/cgroup", "garbage\n::\n7\n0::relative\n"},
                 {"/proc/self/mountinfo", "- - -\n1 2 3\n30 24 0:26 / /sys/fs/cgroup -\n"},
                 {"/sys/fs/cgroup/cpu.max", "100000 100000"}},
                std::nullopt},
        Machine{"quota_unreadable",
                {{"/proc/self/cgroup", "0::/a\n"},
                 {"/proc/self/mountinfo", kV2Mount},
                 {"/sys/fs/cgroup/a/cpu.max", "\x01\x02"}},
                std::nullopt},
        Machine{"nothing_readable", {}, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// The whole text must be a number, so `2(x3)` is not read as 2. 4294967297 is 2^32 + 1 and would
// turn into 1 if it were cut to 32 bits. A null pointer is what `getenv` gives for a variable that
// isn't set.
TEST(SlurmCpusPerTask, ReadsAWholeNumberOfAtLeastOne) {
    struct Case {
        const char* value;
        std::optional<int> cpus;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"1", 1},
             {"2", 2},
             {"64\n", 64},
             {nullptr, std::nullopt},
             {"", std::nullopt},
             {"0", std::nullopt},
             {"-2", std::nullopt},
             {"1.5", std::nullopt},
             {"2(x3)", std::nullopt},
             {"two", std::nullopt},
             {"4294967297", std::nullopt},
             {"99999999999999999999999", std::nullopt},
         }) {
        // A null `const char*` must not be streamed, hence the substitute text.
        EXPECT_EQ(slurm_cpus_per_task(c.value), c.cpus)
            << '"' << (c.value ? c.value : "(unset)") << '"';
    }
}

// The result is the least of the three, with a quota rounded up to whole CPUs and never less than
// 1: 8 CPUs with a quota of 1.5 give 2, and a quota of 0.1 gives 1. The 1e12 case is beyond the
// range of `int`, so the quota has to be compared with the mask before it is converted.
TEST(UsableCpus, TheAffinityMaskLessWhatAQuotaOrSlurmAllows) {
    struct Case {
        int affinity;
        std::optional<double> quota;
        std::optional<int> cpus_per_task;
        int cpus;
    };
    for (const Case& c : std::initializer_list<Case>{
             {8, std::nullopt, std::nullopt, 8},
             {8, 1.5, std::nullopt, 2},
             {8, 2.0, std::nullopt, 2},
             {8, 0.1, std::nullopt, 1},
             {1, 4.0, std::nullopt, 1},
             {4, 1e12, std::nullopt, 4},
             {0, std::nullopt, std::nullopt, 1},
             {8, std::nullopt, 2, 2},
             {8, std::nullopt, 1, 1},
             {2, std::nullopt, 16, 2},
             {8, 3.0, 2, 2},
             {8, 1.5, 4, 2},
         }) {
        // The -1 stands for an absent value in the message only.
        EXPECT_EQ(usable_cpus(c.affinity, c.quota, c.cpus_per_task), c.cpus)
            << c.affinity << " CPUs, quota " << c.quota.value_or(-1) << ", Slurm's "
            << c.cpus_per_task.value_or(-1);
    }
}

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
  public:
    // Keeps the pointer to the name, not a copy, so the name must outlive the object; string
    // literals do.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied before `setenv`, which may invalidate the pointer that `getenv` returned.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    // A variable that didn't exist is removed again, not left behind as an empty one.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would put the old value back at its own end, while the first object still needs the
    // new one.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    // Empty when the variable wasn't set before.
    std::optional<std::string> old_;
};

// Compares against a count taken on the same machine, so it needs no fixed number of CPUs. Each
// `ScopedEnv` ends with its block or loop turn, before the next value is set.
TEST(UsableCpus, ASlurmTaskOfOneCpuCountsOneAndABadValueIsIgnored) {
    const int unset = [] {
        ScopedEnv none("SLURM_CPUS_PER_TASK", "");
        return usable_cpus();
    }();
    {
        ScopedEnv one("SLURM_CPUS_PER_TASK", "1");
        EXPECT_EQ(usable_cpus(), 1);
    }
    for (const char* bad : {"0", "-1", "lots", "1.5"}) {
        ScopedEnv env("SLURM_CPUS_PER_TASK", bad);
        EXPECT_EQ(usable_cpus(), unset) << bad;
    }
}

// As under `taskset -c N`: a thread held to one CPU of its mask counts one.
TEST(UsableCpus, CountsOnlyTheCpusOfTheAffinityMask) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // Process id 0 means the calling thread. The call fails if the kernel's mask is larger than
    // `cpu_set_t`, and the rest would then have no mask to work with.
    ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
    // Not equality, since a quota or Slurm may lower the count further.
    EXPECT_LE(usable_cpus(), CPU_COUNT(&mask));
    // Finds a CPU that the thread may run on; CPU 0 need not be in the mask. A running thread has
    // at least one, so the loop ends.
    std::size_t first = 0;
    while (!CPU_ISSET(first, &mask)) ++first;
    // Stays 0 if pinning fails, so the check at the end fails too instead of passing unnoticed.
    int pinned = 0;
    // Affinity belongs to a thread, so a short-lived one is pinned and the test's own thread keeps
    // its mask. The join comes before `pinned` is read.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) == 0) pinned = usable_cpus();
    }).join();
    EXPECT_EQ(pinned, 1);
}

}  // namespace
}  // namespace lumo_sim::sweep
