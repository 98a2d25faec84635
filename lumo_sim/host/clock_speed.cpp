#include "host/clock_speed.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "dilation/dilatable.h"
#include "host/clock_libraries.h"

namespace lumo_sim::clock_speed {

namespace {

// Set for the program started again on the sped-up clock, and seen by its controller too.
constexpr const char* kSpeedVariable = "LUMO_SIM_SPEED";

// The speed asked for by whoever started this program on a sped-up clock; 1 if none.
int asked() {
    const char* text = std::getenv(kSpeedVariable);
    if (text == nullptr) return 1;
    char* end = nullptr;
    errno = 0;
    const long speed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || speed < 1 || speed > kMaxSpeed) return 1;
    return static_cast<int>(speed);
}

}  // namespace

int current() {
    // Only the libraries make the clock faster; the variable alone does not. This process is
    // read as "self": in a sweep's run it has a PID of its own namespace, which /proc may not show.
    return dilation::preload_loaded(0) ? asked() : 1;
}

std::optional<bool> children_on_it() {
    // The children as this process's /proc numbers them, which in a sweep's run is not as
    // getpid() and fork() do: it has a PID namespace of its own and the host's /proc.
    std::error_code ec;
    std::vector<pid_t> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (long pid = 0; list >> pid;) children.push_back(static_cast<pid_t>(pid));
    }
    if (ec || children.empty()) return std::nullopt;
    return std::all_of(children.begin(), children.end(),
                       [](pid_t pid) { return dilation::preload_loaded(pid); });
}

Environment environment(int speed, const std::filesystem::path& lumo_sim_folder, std::string& why) {
    const std::filesystem::path faketime = LUMO_FAKETIME_LIBRARY;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(faketime, ec)) {
        why = "it needs libfaketime (Debian's package libfaketime), and " + faketime.string() +
              " is missing";
        return {};
    }
    std::string missing;
    const auto dilate = clock_libraries::find(dilation::kPreloadFile, lumo_sim_folder, missing);
    if (!dilate) {
        why = "it needs liblumo_dilate.so, and " + missing;
        return {};
    }
    Environment env;
    // Ours first: it wraps calls libfaketime leaves alone, and reads the clock through it.
    env.preload = dilate->string() + ":" + faketime.string();
    if (const char* earlier = std::getenv("LD_PRELOAD"); earlier != nullptr && *earlier != '\0') {
        env.preload += std::string(":") + earlier;
    }
    env.faketime = "+0 x" + std::to_string(speed);
    return env;
}

std::string run_at(int speed, char** argv) {
    if (speed == current()) return {};
    // Started again for this speed already, and the libraries did not load: once is enough.
    if (asked() == speed) {
        return "lumo_sim was started again with its clock libraries, and they did not load";
    }
    std::string why;
    const Environment env = environment(speed, clock_libraries::own_folder(), why);
    if (env.preload.empty()) return why;
    if (::setenv("LD_PRELOAD", env.preload.c_str(), 1) != 0 ||
        ::setenv("FAKETIME", env.faketime.c_str(), 1) != 0 ||
        ::setenv(kSpeedVariable, std::to_string(speed).c_str(), 1) != 0) {
        return std::string("cannot set its environment: ") + std::strerror(errno);
    }
    ::execv("/proc/self/exe", argv);
    return std::string("cannot start lumo_sim again on the sped-up clock: ") + std::strerror(errno);
}

}  // namespace lumo_sim::clock_speed
