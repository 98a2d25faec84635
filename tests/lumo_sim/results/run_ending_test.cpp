#include "results/run_ending.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo_sim {
namespace {

TEST(RunEnding, EveryEndingHasAWordThatReadsBack) {
    for (const RunEnding e :
         {RunEnding::NeverStarted, RunEnding::ControllerExited, RunEnding::SelfPowerOff,
          RunEnding::Stuck, RunEnding::LostConnections, RunEnding::RanFullTime}) {
        EXPECT_EQ(run_ending_from(to_string(e)), e) << to_string(e);
    }
    EXPECT_FALSE(run_ending_from("finished"));
    EXPECT_FALSE(run_ending_from(""));
}

// The words a person reads are one per ending, and a word the table does not know comes back as
// it is, so that a newer record still reads.
TEST(RunEnding, EveryWordHasItsOwnTextAndUnknownWordsComeBack) {
    std::set<std::string_view> texts;
    for (const EndingWords& e : kEndingWords) {
        EXPECT_TRUE(texts.insert(end_text(e.word)).second) << e.word;
        if (e.ending) {
            EXPECT_EQ(to_string(*e.ending), e.word);
        }
    }
    EXPECT_EQ(end_text("switched_off_twice"), "switched_off_twice");
    EXPECT_EQ(end_text("self_power_off"), "switched itself off");
}

// Sentences as runs give them (live/power_watch.cpp writes them; its test checks the escapes' own
// sentences group as they should), and the ones no escape came before.
TEST(PowerOffCause, ReadsTheCauseFromTheRunsSentence) {
    const std::string head =
        "The controller switched the robot off at 9.7 s, 9.7 s after POWER ON at 0.0 s";
    const std::string side_clear =
        ", after an escape to the left: its right side then read 115 cm, not blocked (a side reads "
        "blocked at 60 cm or less).";
    struct Case {
        std::string why;
        std::string_view cause;
    };
    for (const Case& c : std::vector<Case>{
             {head + side_clear +
                  " The escape began with an interrupt at 8.5 s: front 117 cm, bumped.",
              "unseen_bump"},
             {head + side_clear +
                  " The escape began with an interrupt at 8.5 s: front 20 cm, bumped.",
              "front_at_limit"},
             {head + side_clear +
                  " The escape began with an interrupt at 8.5 s: front 7 cm, no bump.",
              "front_at_limit"},
             // Its interrupt came in the room before: the sentence names none.
             {head + side_clear, "side_clear"},
             {head + ", while driving forward.", "driving_forward"},
             {head + ", after stopping.", "stopped"},
             {head + ", before it moved.", "before_moving"},
             {"", "not_said"},
             {"The controller switched the robot off at 18.8 s.", "not_said"},
         }) {
        EXPECT_EQ(power_off_cause(c.why), c.cause) << c.why;
    }
}

// Every cause has its own words, the stuck runs' too, and an unknown word comes back as it is.
TEST(PowerOffCause, EveryCauseHasItsOwnText) {
    std::set<std::string_view> words;
    std::set<std::string_view> texts;
    for (const auto& causes :
         {std::span<const CauseWords>(kPowerOffCauses), std::span<const CauseWords>(kStuckCauses),
          std::span<const CauseWords>(&kStuckCause, 1)}) {
        for (const CauseWords& c : causes) {
            EXPECT_TRUE(words.insert(c.word).second) << c.word;
            EXPECT_TRUE(texts.insert(c.text).second) << c.text;
            EXPECT_EQ(cause_text(c.word), c.text);
        }
    }
    EXPECT_EQ(cause_text("unseen_bump"), "a bump the front sensor did not see");
    EXPECT_EQ(cause_text("fell_down_stairs"), "fell_down_stairs");
}

// A stuck run is told by the motion last commanded, as the summary names it.
TEST(StuckCause, FollowsTheLastMotion) {
    const std::vector<std::pair<std::optional<std::string>, std::string_view>> cases = {
        {"FORWARD", "stuck_forward"},   {"BACKWARD", "stuck_reversing"},
        {"TURN_LEFT", "stuck_turning"}, {"TURN_RIGHT", "stuck_turning"},
        {"STOP", "stuck_standing"},     {std::nullopt, "no_progress"},
        {"SIDEWAYS", "no_progress"},
    };
    for (const auto& [motion, cause] : cases) {
        EXPECT_EQ(stuck_cause(motion), cause) << motion.value_or("none");
    }
}

}  // namespace
}  // namespace lumo_sim
