#include "sweep/progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace lumo_sim::sweep {
namespace {

// The columns a line takes on a terminal: its characters, "…" being one.
std::size_t columns_of(const std::string& text) {
    std::size_t columns = 0;
    for (const char c : text) columns += (c & 0xC0) != 0x80 ? 1 : 0;
    return columns;
}

Progress::Status some_status() {
    Progress::Status s;
    s.done = 3;
    s.running = 2;
    s.left = 5;
    s.elapsed_s = 65.0;
    s.eta_s = 3725.0;
    s.last = "bedroom-s3: 41.0 % of the reachable floor, switched itself off at 18.8 s";
    return s;
}

TEST(Progress, OffATerminalOneLinePerFinishedRunAndNothingElse) {
    std::ostringstream out;
    Progress progress(out, false);
    progress.show(some_status(), false);
    EXPECT_EQ(out.str(), "");
    progress.show(some_status(), true);
    EXPECT_EQ(out.str(),
              "[3/10 done, 2 running, 5 left, 1:05 elapsed, ~1:02:05 to go] bedroom-s3: 41.0 % of "
              "the reachable floor, switched itself off at 18.8 s\n");
}

TEST(Progress, OnATerminalOneBarRedrawnInPlaceWithinTheWidth) {
    std::ostringstream out;
    Progress progress(out, true, 60);
    progress.show(some_status(), false);
    progress.show(some_status(), true);
    progress.note("a note");
    const std::string text = out.str();
    EXPECT_EQ(text.find('\n'), text.rfind('\n')) << "only the note ends a line";
    const std::string bar = "\r\033[2K[#######.................] 3/10 done";
    ASSERT_EQ(text.rfind(bar, 0), 0u) << text;
    const std::string clear_line = "\r\033[2K";
    const std::size_t second = text.find(clear_line, 1);
    EXPECT_LE(columns_of(text.substr(clear_line.size(), second - clear_line.size())), 59u)
        << "a bar runs at most to one column short of the width";
    EXPECT_TRUE(text.ends_with("\r\033[2Ka note\n")) << text;
}

// The bar as drawn, without the escape codes that clear the line.
std::string drawn_bar(const Progress::Status& status, int columns) {
    std::ostringstream out;
    Progress progress(out, true, columns);
    progress.show(status, true);
    const std::string clear_line = "\r\033[2K";
    const std::string text = out.str();
    EXPECT_EQ(text.rfind(clear_line, 0), 0u) << text;
    return text.substr(clear_line.size());
}

// The last run's result never runs past the width, and is cut only between words.
TEST(Progress, TheLastResultFitsTheWidthCutBetweenWords) {
    const Progress::Status status = some_status();
    const std::string counts =
        "[#######.................] 3/10 done, 2 running, 5 left, 1:05 elapsed, ~1:02:05 to go";
    struct Case {
        int columns;
        std::string expected;
    };
    const Case cases[] = {
        {200, counts + " | last: " + status.last},
        // "floor" ends at the width's last column but one, before a comma: it stays whole.
        {137, counts + " | last: bedroom-s3: 41.0 % of the reachable floor…"},
        {136, counts + " | last: bedroom-s3: 41.0 % of the reachable…"},
        {120, counts + " | last: bedroom-s3: 41.0 % of…"},
        // Too narrow for a result worth showing: the counts alone.
        {100, counts},
        // Narrower than the counts: they too are cut between words, not inside "1:05".
        {60, "[#######.................] 3/10 done, 2 running, 5 left…"},
    };
    for (const Case& c : cases) {
        const std::string bar = drawn_bar(status, c.columns);
        EXPECT_EQ(bar, c.expected) << "at " << c.columns << " columns";
        EXPECT_LE(columns_of(bar), static_cast<std::size_t>(c.columns - 1)) << c.columns;
    }
}

// A result that is one long word (a map file's path) is cut where the width ends.
TEST(Progress, AResultWithoutSpacesIsCutAtTheWidth) {
    Progress::Status status = some_status();
    status.last = std::string(200, 'x');
    const std::string bar = drawn_bar(status, 140);
    EXPECT_EQ(columns_of(bar), 139u);
    EXPECT_TRUE(bar.ends_with(" | last: " + std::string(44, 'x') + "…")) << bar;
}

struct EstimateCase {
    const char* name;
    WorkLeft work;
    double expected_s;
};

class TimeToGo : public testing::TestWithParam<EstimateCase> {};

TEST_P(TimeToGo, FollowsTheRunsInFlightAndTheSlots) {
    EXPECT_NEAR(time_to_go(GetParam().work), GetParam().expected_s, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeToGo,
    testing::Values(
        // All 16 side by side, one just ended after 121 s: the others end within a second too.
        EstimateCase{
            "SixteenRunsSixteenSlotsOneDone", {0, std::vector<double>(15, 120.2), 121.0, 16}, 0.8},
        EstimateCase{
            "SixteenRunsFourSlotsJustStarted", {12, std::vector<double>(4, 0.0), 120.0, 4}, 480.0},
        // One slot frees at 10 s and takes the next run to 70 s; the other frees at 50 s.
        EstimateCase{"SlotsFreeingUnevenly", {1, {50.0, 10.0}, 60.0, 2}, 70.0},
        EstimateCase{"OneSlot", {3, {30.0}, 60.0, 1}, 210.0},
        // Slots free at 5, 20 and 50 s; seven runs take them in turns: the last ends at 185 s.
        EstimateCase{"TurnsRoundTheSlots", {7, {10.0, 40.0, 55.0}, 60.0, 3}, 185.0},
        EstimateCase{"MoreSlotsThanRuns", {0, {20.0}, 60.0, 8}, 40.0},
        EstimateCase{"IdleSlotsStartRunsNow", {5, {}, 100.0, 8}, 100.0},
        // Runs past the expected time are due now; what is left starts in their slots.
        EstimateCase{"RunsPastTheirTime", {2, {130.0, 125.0}, 120.0, 2}, 120.0},
        EstimateCase{"NothingLeft", {0, {}, 120.0, 4}, 0.0}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumo_sim::sweep
