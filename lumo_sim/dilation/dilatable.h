#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo_sim::dilation {

// The clock library's file, where host/clock_libraries finds it for lumo_sim.
inline constexpr std::string_view kPreloadFile = "liblumo_dilate.so";

struct Dilatability {
    std::optional<std::string> refusal;  // cannot run on a sped-up clock, and why
    std::optional<std::string> warning;  // may read the clock around the library, and how
};

// What can be told of a program from its file, before it runs.
Dilatability check_program(const std::filesystem::path& program);

// Whether the preload was loaded into a running process (its /proc/PID/maps); 0 is this one.
bool preload_loaded(pid_t pid);

}  // namespace lumo_sim::dilation
