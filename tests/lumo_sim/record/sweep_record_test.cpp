/*
 * Checks the record of a whole sweep: that it survives being written to JSON and read back, with
 * and without its closing totals, and how those totals are added up from the runs. The first test
 * also edits the written JSON to show which missing fields take a default and which make the
 * reader throw. The second builds four unlike runs by hand, so that each total draws on a
 * different choice of them.
 */
#include "record/sweep_record.h"

#include <gtest/gtest.h>

#include "support/sweep_fixture.h"

namespace lumo_sim::record {
namespace {

// A sweep still under way: ended and totals are left unset. The clock, speed and real-time
// settings differ from what the reader assumes when they are missing, so a lost field would show.
SweepRecord a_sweep() {
    SweepRecord s;
    s.command = "lumo_sim sweep --maps bedroom --seeds 1-2";
    s.lumo_sim = "0.1.0 (abc)";
    s.app = "/opt/lumo_app";
    s.cores = 2;
    s.isolation = "network and PID namespaces";
    s.jobs = 64;
    s.realtime = true;
    s.speed = 10;
    s.clock = SweepClock::Virtual;
    s.started = "2026-12-16T15:00:00Z";
    s.matrix = test::matrix_of({"bedroom", "l_hall"}, {1, 2});
    return s;
}

TEST(SweepRecord, ReadsBackAsWrittenWithAndWithoutItsTotals) {
    SweepRecord s = a_sweep();
    // The first pass has no totals and the second adds them. The record stays changed after the
    // loop, so the edits below start from a finished sweep.
    for (int ended = 0; ended < 2; ++ended) {
        if (ended == 1) {
            s.ended = "2026-12-16T15:02:00Z";
            s.totals = SweepTotals{4, 3, 3, 1, 0, 2.5, 120.0, 360.0, 12.0, 9000};
        }
        const auto json = nlohmann::json::parse(to_json(s).dump());
        EXPECT_EQ(json["lumo_sweep"], kRecordVersion);
        const SweepRecord back = read_sweep_record(json, "sweep.json");
        EXPECT_EQ(back.matrix, s.matrix);
        EXPECT_EQ(back.matrix.map_names(), (std::vector<std::string>{"bedroom", "l_hall"}));
        EXPECT_EQ(back.totals.has_value(), ended == 1);
        EXPECT_TRUE(back.realtime);
        EXPECT_EQ(back.speed, 10);
        EXPECT_EQ(json["clock"], "virtual");
        EXPECT_EQ(back.clock, SweepClock::Virtual);
        EXPECT_EQ(nlohmann::json::parse(to_json(back).dump()), json);
    }
    nlohmann::json newer = nlohmann::json::parse(to_json(s).dump());
    newer["lumo_sweep"] = kRecordVersion + 1;
    EXPECT_THROW(read_sweep_record(newer, "sweep.json"), RecordError);
    nlohmann::json unversioned = nlohmann::json::parse(to_json(s).dump());
    unversioned.erase("lumo_sweep");
    EXPECT_THROW(read_sweep_record(unversioned, "sweep.json"), RecordError);
    // Sweeps from before real-time priorities, sped-up clocks and virtual ones ran without them.
    nlohmann::json older = nlohmann::json::parse(to_json(s).dump());
    older.erase("realtime");
    older.erase("speed");
    older.erase("clock");
    // Without the keys the reader falls back to what those sweeps did: no real-time priority,
    // speed 1 and the real clock.
    EXPECT_FALSE(read_sweep_record(older, "sweep.json").realtime);
    EXPECT_EQ(read_sweep_record(older, "sweep.json").speed, 1);
    EXPECT_EQ(read_sweep_record(older, "sweep.json").clock, SweepClock::Real);
    EXPECT_EQ(nlohmann::json::parse(to_json(SweepRecord{}).dump())["clock"], "real");
    // A missing clock is accepted but a wrong one is not: the name has to match in lower case, and
    // null does not count as missing.
    for (const nlohmann::json& bad : {nlohmann::json("Real"), nlohmann::json(nullptr)}) {
        nlohmann::json wrong = nlohmann::json::parse(to_json(s).dump());
        wrong["clock"] = bad;
        EXPECT_THROW(read_sweep_record(wrong, "sweep.json"), RecordError) << bad;
    }
    // A speed has to be a number above zero; the text "10" is refused, not converted.
    for (const nlohmann::json& bad :
         {nlohmann::json(0), nlohmann::json(-3), nlohmann::json("10")}) {
        nlohmann::json wrong = nlohmann::json::parse(to_json(s).dump());
        wrong["speed"] = bad;
        EXPECT_THROW(read_sweep_record(wrong, "sweep.json"), RecordError) << bad;
    }
    // Unlike the clock and the speed, the beam width has no default, so a matrix without it cannot
    // be read.
    nlohmann::json no_beam = nlohmann::json::parse(to_json(s).dump());
    no_beam["matrix"].erase("beam_deg");
    EXPECT_THROW(read_sweep_record(no_beam, "sweep.json"), RecordError);
}

TEST(SweepTotals, CountOnlyRunsWithFiguresAndTheirOwnFacts) {
    std::vector<RunRecord> runs(4);
    runs[0].figures = test::figures(40, 4, 2.0);
    runs[0].figures->reactions = {3, 1.0, 2.5, 2.5};
    runs[0].cpu_s = 1.5;
    runs[1].figures = test::figures(30);
    runs[1].figures->connections = 2;
    runs[1].figures->reactions = {0, 0.0, 9.0, 0.0};  // nothing answered: its p99 means nothing
    runs[2].figures = test::figures(0);
    // This run has figures but never started, so it counts as finished and not as started: three
    // finished, two started.
    runs[2].figures->started = false;
    runs[3].error = "lumo_sim wrote no summary";
    // A run without figures still used the machine. Its 0.5 s joins the 1.5 s of the first run to
    // make 2.0, and its memory is the peak.
    runs[3].cpu_s = 0.5;
    runs[3].max_rss_kb = 7000;
    // Five runs were planned and four are given. The total of runs is the planned number, not the
    // size of the list.
    const SweepTotals t = totals_of(runs, 5);
    EXPECT_EQ(t.runs, 5u);
    EXPECT_EQ(t.finished, 3);
    EXPECT_EQ(t.started, 2);
    EXPECT_EQ(t.self_power_offs, 1);
    EXPECT_EQ(t.lost_connection, 1);
    EXPECT_EQ(t.worst_reaction_p99_ms, 2.5);
    EXPECT_EQ(t.robot_s, 12.0);
    EXPECT_EQ(t.cpu_s, 2.0);
    EXPECT_EQ(t.max_rss_kb, 7000);
}

}  // namespace
}  // namespace lumo_sim::record
