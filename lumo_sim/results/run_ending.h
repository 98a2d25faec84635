#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lumo_sim {

// How a run ended, judged in this order: a controller that never started, one whose program
// ended before the run did, one that switched the robot off, a robot stuck at the end, a run that
// lost its connection on the way, and otherwise one that cleaned to the end.
enum class RunEnding {
    NeverStarted,
    ControllerExited,
    SelfPowerOff,
    Stuck,
    LostConnections,
    RanFullTime,
};

// A way a run is told to have ended: the word the summary and the records use, and the few words
// a person reads. `ending` is none for the two only a sweep gives, "interrupted" and "failed".
struct EndingWords {
    std::optional<RunEnding> ending;
    std::string_view word;
    std::string_view text;
};

// Every way, in the order reports list them.
inline constexpr std::array<EndingWords, 8> kEndingWords = {{
    {RunEnding::RanFullTime, "ran_full_time", "ran the whole time"},
    {RunEnding::SelfPowerOff, "self_power_off", "switched itself off"},
    {RunEnding::Stuck, "stuck", "stuck"},
    {RunEnding::LostConnections, "lost_connections", "lost a connection"},
    {RunEnding::ControllerExited, "controller_exited", "controller exited"},
    {RunEnding::NeverStarted, "never_started", "never started"},
    {std::nullopt, "interrupted", "interrupted"},
    {std::nullopt, "failed", "failed"},
}};

std::string_view to_string(RunEnding ending);
std::optional<RunEnding> run_ending_from(std::string_view word);

// A way of ending in a few words for a person: "ran the whole time", "switched itself off", …;
// an unknown word comes back as it is.
std::string_view end_text(std::string_view word);

}  // namespace lumo_sim
