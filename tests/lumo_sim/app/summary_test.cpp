/*
 * Pins the JSON text of a run's summary: rounded figures must print as short decimals, and a
 * filled Summary must serialise to one exact string, key order included.
 */
#include "app/summary.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo_sim {
namespace {

TEST(Rounded, LandsOnTheDoubleThatPrintsAsTheDecimal) {
    struct Case {
        double value;
        int decimals;
        const char* printed;
    };
    // 0.1 + 0.2 is stored as 0.30000000000000004, yet must print as 0.3; 2.5 at 0 decimals gives
    // 3.0, so that half rounds away from zero.
    for (const Case& c :
         {Case{100.0 * 752 / 2500, 2, "30.08"}, Case{0.1 + 0.2, 3, "0.3"},
          Case{-1.23456, 3, "-1.235"}, Case{2.5, 0, "3.0"}, Case{19.000499999, 3, "19.0"}}) {
        EXPECT_EQ(nlohmann::json(rounded(c.value, c.decimals)).dump(), c.printed) << c.value;
    }
}

TEST(SummaryJson, HoldsTheFiguresFlatAndTheWireAndReactionsAsTheWebViewDoes) {
    Summary s;
    s.seconds = 60.0004;
    // The expected text derives from these: 752 of 2500 cells is 30.08 %, 700 of 1999 reachable
    // cells is 35.0175 %, printed as 35.02, and the distance 1234.5678 comes out divided by 100,
    // as 12.346 m.
    s.figures = {2500, 752, 40.0, 12.3456, 1234.5678, 3, 4, 1999, 700};
    s.wire = {2, 100, 200, 30, 60, 1, 4};
    s.reactions = {3, 1, 0.25, 0.2, 0.31, 0.31};
    const auto json = to_json(s);
    EXPECT_EQ(json.dump(),
              R"({"seconds":60.0,"coverage_percent":30.08,"swept_cells":752,"floor_cells":2500,)"
              R"("reachable_cells":1999,"swept_reachable_cells":700,)"
              R"("reachable_coverage_percent":35.02,)"
              R"("dust_collected":12.346,"dust_initial":40.0,"distance_m":12.346,"bumps":3,)"
              R"("interrupts":4,"wire":{"connections":2,"lines_in":100,"lines_out":200,)"
              R"("commands":30,"sensor_requests":60,"invalid_lines":1,"interrupts_sent":4},)"
              R"("reaction_ms":{"answered":3,"unanswered":1,"last":0.25,"p50":0.2,"p99":0.31,)"
              R"("max":0.31}})");
    EXPECT_EQ(json["wire"], to_json(s.wire));
    EXPECT_EQ(json["reaction_ms"], to_json(s.reactions));
}

}  // namespace
}  // namespace lumo_sim
