/*
 * Translates run endings and causes to and from their words by scanning the header's tables, and
 * sorts the sentence of a self power-off into a cause by looking for fixed phrases in it. The
 * phrases must match the sentence's wording exactly, or the result falls back to a vaguer cause.
 * Returned views point at constant text, except that an unknown word is handed back as the
 * caller's own view.
 */
#include "results/run_ending.h"

#include <charconv>

#include "world/obstacle_interrupt.h"

namespace lumo_sim {

namespace {

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// What began the escape, from "The escape began with an interrupt at 8.5 s: front 117 cm,
// bumped.": unseen_bump, front_at_limit, or none when the sentence names no such interrupt.
std::string_view escape_interrupt_cause(std::string_view why) {
    const std::size_t began = why.find("The escape began with an interrupt at ");
    if (began == std::string_view::npos) return {};
    const std::string_view rest = why.substr(began);
    const std::size_t front = rest.find(": front ");
    if (front == std::string_view::npos) return {};
    // 8 is the length of ": front ", so `number` starts at the digits, as in "117 cm, bumped.".
    const std::string_view number = rest.substr(front + 8);
    int cm = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), cm);
    if (error != std::errc{}) return {};
    // The limit is tested before the bump, so a bump with the front at or under the limit still
    // counts as front_at_limit.
    if (cm <= ObstacleInterrupt::kFrontLimitCm) return "front_at_limit";
    const std::string_view after = number.substr(static_cast<std::size_t>(end - number.data()));
    if (after.starts_with(" cm, bumped")) return "unseen_bump";
    return {};
}

}  // namespace

std::string_view to_string(RunEnding ending) {
    for (const EndingWords& e : kEndingWords) {
        // Rows whose `ending` is none never equal a RunEnding, so "interrupted" and "failed"
        // cannot come out of here.
        if (e.ending == ending) return e.word;
    }
    return "?";
}

std::optional<RunEnding> run_ending_from(std::string_view word) {
    for (const EndingWords& e : kEndingWords) {
        if (e.word == word) return e.ending;
    }
    return std::nullopt;
}

std::string_view end_text(std::string_view word) {
    for (const EndingWords& e : kEndingWords) {
        if (e.word == word) return e.text;
    }
    return word;
}

std::string_view power_off_cause(std::string_view why) {
    // Inside an escape the missing reading is tested first, then the side; a clear side is refined
    // by the interrupt that began the escape, and stays side_clear when that sentence names no
    // cause.
    if (holds(why, ", after an escape to the ")) {
        if (holds(why, "it asked for no reading after the escape began")) return "no_reading";
        if (holds(why, " cm, not blocked (")) {
            const std::string_view began = escape_interrupt_cause(why);
            return began.empty() ? "side_clear" : began;
        }
        if (holds(why, " cm, blocked (")) return "side_blocked";
        return "not_said";
    }
    if (holds(why, ", after backing up")) return "backing_up";
    if (holds(why, ", while driving forward")) return "driving_forward";
    if (holds(why, ", after stopping")) return "stopped";
    if (holds(why, ", before it moved")) return "before_moving";
    return "not_said";
}

std::string_view cause_text(std::string_view word) {
    for (const CauseWords& c : kPowerOffCauses) {
        if (c.word == word) return c.text;
    }
    for (const CauseWords& c : kStuckCauses) {
        if (c.word == word) return c.text;
    }
    if (word == kStuckCause.word) return kStuckCause.text;
    return word;
}

std::string_view stuck_cause(const std::optional<std::string>& motion) {
    if (!motion) return kStuckCause.word;
    // The indices follow the order of kStuckCauses, so reordering that table changes the words
    // returned here.
    if (*motion == "FORWARD") return kStuckCauses[0].word;
    if (*motion == "BACKWARD") return kStuckCauses[1].word;
    if (*motion == "TURN_LEFT" || *motion == "TURN_RIGHT") return kStuckCauses[2].word;
    if (*motion == "STOP") return kStuckCauses[3].word;
    return kStuckCause.word;
}

}  // namespace lumo_sim
