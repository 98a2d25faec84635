/*
 * Works out how many CPUs this process can use, as the smallest of three figures: its affinity
 * mask, the tightest CPU quota among its cgroup and that cgroup's parents, and the CPUs Slurm gave
 * the task. Parsing and arithmetic are kept apart from the system: cgroup files come through a
 * caller-supplied ReadFile, and the usable_cpus() without arguments is what joins them to the real
 * files, mask and environment. A limit that is absent, unreadable or malformed becomes an empty
 * optional and simply does not take part in the minimum.
 */
#include "sweep/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

namespace lumo_sim::sweep {

namespace {

// The result is a view into `text`, so it must not outlive the caller's string. Text made of
// blanks alone comes back empty.
std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<long long> whole_number(std::string_view text) {
    text = trimmed(text);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without error at the first character that is no digit, so the end is
    // compared too: "4x" is refused, not read as 4. "100000\n" passes because it was trimmed, and
    // a number too large for a long long is refused through `error`.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> quota_cpus(long long quota, long long period) {
    // Covers v1's quota of -1 for no limit and keeps a period of 0 out of the division. 150000
    // over 100000 gives 1.5.
    if (quota <= 0 || period <= 0) return std::nullopt;
    return static_cast<double>(quota) / static_cast<double>(period);
}

std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    // Empty parts are kept, so the positions of later fields hold: "a,,b" gives three parts, and
    // empty text gives one empty part.
    for (;;) {
        const std::size_t at = text.find(by);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Whether the comma-separated `list` names `name`.
bool listed(std::string_view list, std::string_view name) {
    // Whole names are compared, so "cpu" is not found in "cpuset,cpuacct".
    const std::vector<std::string_view> names = split(list, ',');
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> all = split(text, '\n');
    std::erase_if(all, [](std::string_view line) { return trimmed(line).empty(); });
    return all;
}

// mountinfo writes a space in a path as \040, and so on.
std::string unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Where a cgroup hierarchy is mounted: `root` is the cgroup at `point`.
struct Mount {
    std::string root;
    std::string point;
};

// The cgroup2 mount (`v1_controller` empty) or the v1 one holding that controller.
std::optional<Mount> find_mount(std::string_view mountinfo, std::string_view v1_controller) {
    for (const std::string_view line : lines(mountinfo)) {
        const std::vector<std::string_view> fields = split(trimmed(line), ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        // The number of optional fields before the "-" varies, so the type and options are counted
        // from the dash, while the root and mount point are fields 3 and 4 from the front. A line
        // too short for either is skipped.
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
        const std::string_view type = dash[1];
        const std::string_view options = dash[3];
        const bool wanted = v1_controller.empty()
                                ? type == "cgroup2"
                                : type == "cgroup" && listed(options, v1_controller);
        if (wanted) return Mount{unescaped(fields[3]), unescaped(fields[4])};
    }
    return std::nullopt;
}

// The process's cgroup in the v2 hierarchy (`v1_controller` empty) or the v1 one holding that
// controller, from /proc/self/cgroup.
std::optional<std::string> own_cgroup(std::string_view proc_cgroup,
                                      std::string_view v1_controller) {
    for (const std::string_view line : lines(proc_cgroup)) {
        const std::size_t first = line.find(':');
        // A line reads id:controllers:path, as in "0::/user.slice" for v2. Two colons are looked
        // for and no more, so a path may hold colons itself.
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string path(trimmed(line.substr(second + 1)));
        // cgroup_dirs cuts the path back slash by slash, which needs a slash at its start.
        if (path.empty() || path.front() != '/') continue;
        if (v1_controller.empty() ? id == "0" && controllers.empty()
                                  : listed(controllers, v1_controller)) {
            return path;
        }
    }
    return std::nullopt;
}

// The folders of the process's cgroup and of its parents up to the mount, innermost first.
std::vector<std::string> cgroup_dirs(const Mount& mount, const std::string& cgroup) {
    std::string relative;
    if (mount.root == "/") {
        relative = cgroup;
    } else if (cgroup == mount.root || cgroup.starts_with(mount.root + "/")) {
        // With the root "/box" and the cgroup "/box/job" this leaves "/job". The slash added in
        // the test above keeps "/boxes" from passing as a child of "/box".
        relative = cgroup.substr(mount.root.size());
    }
    // Otherwise (a cgroup namespace that hides the way up) the mount holds the process's own.
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    std::vector<std::string> dirs;
    for (;;) {
        // For the mount point /sys/fs/cgroup and "/a/b" this gives /sys/fs/cgroup/a/b, then
        // /sys/fs/cgroup/a, then /sys/fs/cgroup.
        dirs.push_back(mount.point + relative);
        if (relative.empty()) return dirs;
        relative.resize(relative.rfind('/'));
    }
}

void take_least(std::optional<double>& least, std::optional<double> limit) {
    if (limit && (!least || *limit < *least)) least = limit;
}

int affinity_cpus() {
    // A mask as large as the kernel's, which may exceed a cpu_set_t.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
        // The kernel answers EINVAL when the mask is smaller than its own, and then the loop
        // doubles the size and asks again. Any other error goes to the fallback below.
        const int got = ::sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        // Read before CPU_FREE, which may change errno.
        const int error = errno;
        CPU_FREE(set);
        if (got == 0) return count;
        if (error != EINVAL) break;
    }
    return static_cast<int>(std::thread::hardware_concurrency());
}

std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file gives an empty string, not none: the failed `<<` is marked on `text`, and `in`
    // is what is checked.
    if (in.bad()) return std::nullopt;
    return text.str();
}

}  // namespace

std::optional<double> cpu_max_cpus(std::string_view cpu_max) {
    const std::vector<std::string_view> words = split(trimmed(cpu_max), ' ');
    // "max 100000" has no limit, so it ends here before "max" is parsed as a number.
    if (words.size() != 2 || words[0] == "max") return std::nullopt;
    const auto quota = whole_number(words[0]);
    const auto period = whole_number(words[1]);
    if (!quota || !period) return std::nullopt;
    return quota_cpus(*quota, *period);
}

std::optional<double> cfs_quota_cpus(std::string_view quota_us, std::string_view period_us) {
    const auto quota = whole_number(quota_us);
    const auto period = whole_number(period_us);
    if (!quota || !period) return std::nullopt;
    return quota_cpus(*quota, *period);
}

std::optional<double> cgroup_cpu_limit(const ReadFile& read) {
    const std::string proc_cgroup = read("/proc/self/cgroup").value_or("");
    const std::string mountinfo = read("/proc/self/mountinfo").value_or("");
    std::optional<double> least;
    const auto mount_v2 = find_mount(mountinfo, "");
    const auto cgroup_v2 = own_cgroup(proc_cgroup, "");
    if (mount_v2 && cgroup_v2) {
        // A parent's quota also binds its children, so the whole way up is read. A folder without
        // the file is passed over.
        for (const std::string& dir : cgroup_dirs(*mount_v2, *cgroup_v2)) {
            if (const auto text = read(dir + "/cpu.max")) take_least(least, cpu_max_cpus(*text));
        }
    }
    const auto mount_v1 = find_mount(mountinfo, "cpu");
    const auto cgroup_v1 = own_cgroup(proc_cgroup, "cpu");
    if (mount_v1 && cgroup_v1) {
        for (const std::string& dir : cgroup_dirs(*mount_v1, *cgroup_v1)) {
            const auto quota = read(dir + "/cpu.cfs_quota_us");
            const auto period = read(dir + "/cpu.cfs_period_us");
            if (quota && period) take_least(least, cfs_quota_cpus(*quota, *period));
        }
    }
    return least;
}

std::optional<int> slurm_cpus_per_task(const char* value) {
    if (value == nullptr) return std::nullopt;
    const auto cpus = whole_number(value);
    // The range is checked before the cast, which could otherwise change the value.
    if (!cpus || *cpus < 1 || *cpus > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*cpus);
}

int usable_cpus(int affinity_cpus, std::optional<double> quota, std::optional<int> cpus_per_task) {
    // Also lifts the 0 that hardware_concurrency may give. With a mask of 8, a quota of 1.5 gives
    // 2 and a quota of 0.25 gives 1.
    int cpus = std::max(1, affinity_cpus);
    // 1.5 CPUs' worth of time may be spread over 2; a rounding error must not make 2 into 3.
    if (quota && *quota < cpus) cpus = std::max(1, static_cast<int>(std::ceil(*quota - 1e-9)));
    // Without Slurm's task/affinity or cgroup plugins the mask is the whole node's.
    if (cpus_per_task && *cpus_per_task < cpus) cpus = *cpus_per_task;
    return cpus;
}

int usable_cpus() {
    return usable_cpus(affinity_cpus(), cgroup_cpu_limit(read_whole),
                       slurm_cpus_per_task(std::getenv("SLURM_CPUS_PER_TASK")));
}

}  // namespace lumo_sim::sweep
