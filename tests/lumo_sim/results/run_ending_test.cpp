#include "results/run_ending.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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

}  // namespace
}  // namespace lumo_sim
