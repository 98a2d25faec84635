#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumo_sim {

// A run on a clock N times faster than real time: lumo_sim and the controller it starts read the
// same sped-up clock and sleep, wait and time out on it, so that an hour of cleaning takes an
// hour / N, with the controller's program unchanged. Debian's libfaketime speeds up the clock
// reads, sleeps and most timed waits; liblumo_dilate, loaded before it, the few it leaves in real
// time (interval timers, socket time-outs, waits on the steady clock).
namespace clock_speed {

inline constexpr int kMaxSpeed = 100;

// The speed this process already runs at: 1 unless it was started on a sped-up clock.
int current();

// Starts this program again, from `argv`, on a clock `speed` times faster, unless it already runs
// at that speed (then it returns ""). Returns why it could not.
std::string run_at(int speed, char** argv);

// Whether the programs this process started run on its sped-up clock, as far as can be told: false
// when one of them runs without the clock libraries (a controller that removed them from its
// environment before it started the program that dials), nothing when it cannot be told.
std::optional<bool> children_on_it();

// The libraries and variables that put a program on a clock `speed` times faster, with
// liblumo_dilate.so where clock_libraries finds it for the lumo_sim program in `lumo_sim_folder`.
// Empty when a library is missing; `why` says which, and where it was looked for.
struct Environment {
    std::string preload;   // LD_PRELOAD
    std::string faketime;  // FAKETIME
};
Environment environment(int speed, const std::filesystem::path& lumo_sim_folder, std::string& why);

}  // namespace clock_speed

}  // namespace lumo_sim
