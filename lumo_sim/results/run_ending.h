#pragma once

#include <array>
#include <optional>
#include <string>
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

// Why a controller switched the robot off by itself, as the run's sentence (self_power_off_why)
// tells it, and why a run ended stuck: the word reports group by and the few words a person reads.
struct CauseWords {
    std::string_view word;
    std::string_view text;
};

// Every cause of a self power-off, in the order reports list them. After a side escape whose side
// then read clear, the interrupt the escape began with tells them apart: a bump while the front
// read beyond the interrupt's limit is an obstacle the front sensor did not see.
inline constexpr std::array<CauseWords, 10> kPowerOffCauses = {{
    {"unseen_bump", "a bump the front sensor did not see"},
    {"front_at_limit", "the front blocked at its limit"},
    {"side_clear", "the side still clear after the escape"},
    {"side_blocked", "the side blocked after the escape"},
    {"no_reading", "no reading after the escape began"},
    {"backing_up", "after backing up"},
    {"driving_forward", "while driving forward"},
    {"stopped", "after stopping"},
    {"before_moving", "before it moved"},
    {"not_said", "its sentence does not say"},
}};

// The ways a stuck run ended, by the motion the controller had last commanded, in the order
// reports list them.
inline constexpr std::array<CauseWords, 4> kStuckCauses = {{
    {"stuck_forward", "driving forward over no new floor"},
    {"stuck_reversing", "reversing over no new floor"},
    {"stuck_turning", "turning on the spot"},
    {"stuck_standing", "standing still, switched on"},
}};
// A stuck run whose record does not say how it ended (written before runs kept their last motion).
inline constexpr CauseWords kStuckCause = {"no_progress", "the floor it swept stopped growing"};

// The cause of a stuck run whose last motion was `motion` as the summary names it ("FORWARD",
// "TURN_LEFT", ...): one of kStuckCauses' words, or kStuckCause's when there is none.
std::string_view stuck_cause(const std::optional<std::string>& motion);

// The cause of a self power-off whose sentence is `why` (empty when the run gave none): one of
// kPowerOffCauses' words.
std::string_view power_off_cause(std::string_view why);

// A cause's few words; an unknown word comes back as it is.
std::string_view cause_text(std::string_view word);

}  // namespace lumo_sim
