/*
 * Checks how a run's results become printed figures. One test pins the decimal rounding, one
 * builds a full Summary by hand and compares its JSON text whole, and two feed timed samples to
 * the recorders and read their per-second curves. The JSON comparison is on the dumped string, so
 * key order and number formatting count as much as the values do.
 */
#include "results/summary.h"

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
    // Halves go away from zero, so 2.5 at no decimals gives 3. The dump still writes "3.0" because
    // the value stays a double.
    for (const Case& c :
         {Case{100.0 * 752 / 2500, 2, "30.08"}, Case{0.1 + 0.2, 3, "0.3"},
          Case{-1.23456, 3, "-1.235"}, Case{2.5, 0, "3.0"}, Case{19.000499999, 3, "19.0"}}) {
        EXPECT_EQ(nlohmann::json(rounded(c.value, c.decimals)).dump(), c.printed) << c.value;
    }
}

TEST(SummaryJson, HoldsTheRunThenTheRoomAtTheEndThenTheRoomsBefore) {
    Summary s;
    s.run = {"0.1.0", 7, 0.02, 25.0, 1.5, 60.0, "build/lumo_app", 20};
    s.map = "bedroom";
    s.start = {100.0, 50.0, 0.5 * 3.141592653589793};
    // Lies just over a whole second, so that the JSON shows the rounding: 60.0004 prints as 60.0.
    s.seconds = 60.0004;
    // The counts come out as shares: 752 of 2500 is 30.08 %, 700 of 1999 is 35.02 %, 124 of 200 is
    // 62 %, 5 of 12 is 41.67 %, 150 of 700 is 21.43 % and 179 of 2500 is 7.16 %. The distance goes
    // in as 1234.5678 cm and comes out as 12.346 m.
    s.figures = {2500, 752, 40.0, 12.3456, 1234.5678, 3, 4,   1999, 700,
                 5,    4,   200,  124,     12,        5, 150, 179};
    s.started = true;
    s.self_power_off_s = 18.8123;
    s.self_power_off_at = Pose{40.0, 60.0, 0.0};
    s.self_power_off_why = "The controller switched the robot off at 18.8 s";
    s.coverage_curve = {0.0, 12.3456};
    s.dust_curve = {0.0, 30.8642};
    // Written as run lengths in storage order: one false, two true, three false gives "1 2 3".
    s.cleaned_cells = {3, 2, {false, true, true, false, false, false}};
    // The slots pair with the keys "25", "50" and "75", and a milestone not reached prints as
    // null.
    s.time_to_coverage_s = {0.5, std::nullopt, std::nullopt};
    s.wire = {2, 100, 200, 30, 60, 1, 4, 3, 2, 1};
    s.reactions = {3, 1, 0.25, 0.2, 0.31, 0.31};
    s.reaction_samples_ms = {0.25, 0.1234};
    s.controller_exit = "exited with status 1";
    s.controller_ended_s = 42.0;
    s.end = RunEnding::ControllerExited;
    s.end_at = Pose{41.004, 62.5, 0.5 * 3.141592653589793};
    s.end_motion = "TURN_LEFT";
    s.no_progress_s = 3.04;
    RoomSummary before;
    before.map = "living_room";
    before.seconds = 5.0;
    before.wire.commands = 9;
    s.earlier_rooms = {before};

    const auto json = to_json(s);
    EXPECT_EQ(
        json.dump(),
        R"({"lumo_sim":"0.1.0","seed":7,"noise":0.02,"beam_deg":25.0,"sensor_noise_cm":1.5,)"
        R"("duration_s":60.0,"app":"build/lumo_app","speed":20,"clock":"real","map":"bedroom",)"
        R"("start":{"x_cm":100.0,"y_cm":50.0,"heading_deg":90.0},"seconds":60.0,"started":true,)"
        R"("reachable_coverage_percent":35.02,"coverage_percent":30.08,"swept_cells":752,)"
        R"("floor_cells":2500,"reachable_cells":1999,"swept_reachable_cells":700,)"
        R"("dust_collected":12.346,"dust_initial":40.0,"dusty_floor_percent":7.16,)"
        R"("distance_m":12.346,"bumps":3,)"
        R"("interrupts":4,"rooms":5,"rooms_entered":4,"rooms_entered_percent":80.0,)"
        R"("wall_coverage_percent":62.0,"corner_coverage_percent":41.67,)"
        R"("repeat_coverage_percent":21.43,"missed_percent":64.98,"self_power_off_s":18.812,)"
        R"("self_power_off_at":{"x_cm":40.0,"y_cm":60.0,"heading_deg":0.0},)"
        R"("self_power_off_why":"The controller switched the robot off at 18.8 s",)"
        R"("coverage_curve":[0.0,12.35],"dust_curve":[0.0,30.86],)"
        R"("cleaned_cells":{"cols":3,"rows":2,"lengths":"1 2 3"},)"
        R"("time_to_coverage_s":{"25":0.5,"50":null,"75":null},)"
        R"("wire":{"connections":2,"lines_in":100,)"
        R"("lines_out":200,"commands":30,"sensor_requests":60,"invalid_lines":1,)"
        R"("interrupts_sent":4,"power_on_presses":3,"power_on_repeats":2,"dropped_connections":1},)"
        R"("reaction_ms":{"answered":3,"unanswered":1,"last":0.25,"p50":0.2,"p99":0.31,)"
        R"("max":0.31},"reaction_samples_ms":[0.25,0.123],)"
        R"("controller":{"exit":"exited with status 1","ended_s":42.0},)"
        R"("end":"controller_exited",)"
        R"("end_at":{"x_cm":41.0,"y_cm":62.5,"heading_deg":90.0},"end_motion":"TURN_LEFT",)"
        R"("no_progress_s":3.0,)"
        R"("earlier_rooms":[)" +
            to_json(before).dump() + "]}");
    // The expected text takes the earlier room from to_json itself, so its content needs these
    // checks of its own.
    EXPECT_EQ(json["earlier_rooms"][0]["map"], "living_room");
    EXPECT_EQ(json["earlier_rooms"][0]["wire"]["commands"], 9);
    EXPECT_TRUE(json["earlier_rooms"][0]["self_power_off_s"].is_null());
    // The earlier room keeps its default figures, so each of these shares would divide by zero;
    // null keeps "not known" apart from a true 0 %.
    for (const char* unknown :
         {"rooms", "rooms_entered", "rooms_entered_percent", "wall_coverage_percent",
          "corner_coverage_percent", "repeat_coverage_percent", "missed_percent"}) {
        EXPECT_TRUE(json["earlier_rooms"][0][unknown].is_null())
            << unknown << ": a room with no floor and no rooms knows none of them";
    }
}

TEST(PerSecond, TakesTheFirstSampleAtOrPastEachWholeSecond) {
    using std::chrono::milliseconds;
    // The index in values() is the second: 999 ms is too early for second 1, so 1005 ms fills it
    // with 5.0.
    PerSecond dust;
    dust.observe(milliseconds(0), 0.0);
    dust.observe(milliseconds(999), 4.0);
    dust.observe(milliseconds(1005), 5.0);
    dust.observe(milliseconds(3000), 9.0);  // a gap: 2 s and 3 s both take this step
    EXPECT_EQ(dust.values(), (std::vector<double>{0.0, 5.0, 9.0, 9.0}));
}

TEST(CoverageTimeline, SamplesEachWholeSecondAndTimesEachMilestone) {
    using std::chrono::milliseconds;
    CoverageTimeline timeline;
    timeline.observe(milliseconds(0), 0.0);
    timeline.observe(milliseconds(995), 20.0);
    timeline.observe(milliseconds(1000), 26.0);  // the sample at 1 s, and past 25 %
    timeline.observe(milliseconds(1500), 30.0);
    timeline.observe(milliseconds(3250), 55.0);  // a gap: 2 s and 3 s both take this step
    // Falls between whole seconds and below 55, so it adds no sample and leaves the 50 % time at
    // 3.25 s.
    timeline.observe(milliseconds(3500), 54.0);

    EXPECT_EQ(timeline.curve(), (std::vector<double>{0.0, 26.0, 55.0, 55.0}));
    EXPECT_EQ(timeline.time_to()[0], 1.0);
    EXPECT_EQ(timeline.time_to()[1], 3.25);
    EXPECT_EQ(timeline.time_to()[2], std::nullopt);
}

}  // namespace
}  // namespace lumo_sim
