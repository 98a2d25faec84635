/*
 * Checks how run_record() merges a planned run, the summary lumo_sim wrote and the way its process
 * ended into one JSON record. One test gives it a full summary, the other none, as after a kill.
 * Both start from the same planned run, so the differences come from the summary and the RunEnd
 * alone.
 */
#include "sweep/run_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace lumo_sim::sweep {
namespace {

PlannedRun bedroom_run() {
    PlannedRun run;
    run.id = "bedroom-s3";
    run.map_name = "bedroom";
    run.map_arg = "bedroom";
    run.seed = 3;
    run.start = {120.0, 80.0, 0.0};
    return run;
}

TEST(RunRecord, TakesTheFiguresFromTheSummaryAndSaysHowEachProcessEnded) {
    // The record is flatter than the summary: wire.power_on_presses becomes presses,
    // wire.connections becomes connections, and controller.exit moves to exit.controller.
    const auto summary = nlohmann::json::parse(R"json({
        "seed": 3, "beam_deg": 25.0, "started": true, "coverage_percent": 40.5,
        "reachable_coverage_percent": 44.25, "coverage_curve": [0.0, 1.5],
        "time_to_coverage_s": {"25": 30.5, "50": null, "75": null}, "dust_collected": 12.0,
        "dust_initial": 700.0, "distance_m": 20.5, "bumps": 2, "interrupts": 9,
        "self_power_off_s": 18.8, "self_power_off_at": {"x_cm": 40.0, "y_cm": 60.0},
        "reaction_samples_ms": [0.3, 1.5],
        "wire": {"connections": 1, "invalid_lines": 0, "power_on_presses": 2},
        "reaction_ms": {"answered": 9, "p50": 0.3, "p99": 1.2, "max": 1.5},
        "controller": {"exit": "killed by signal 15 (SIGTERM)", "ended_s": null}})json");
    RunEnd end;
    end.process.status = 0;  // exited with status 0
    // More decimals than the record keeps: 1.23456 is rounded to 1.235, not cut to 1.234.
    end.process.cpu_s = 1.23456;
    end.wall_s = 121.5;
    const auto record = run_record(bedroom_run(), 120.0, summary, end);

    EXPECT_EQ(record["id"], "bedroom-s3");
    EXPECT_EQ(record["start"]["x_cm"], 120.0);
    EXPECT_EQ(record["presses"], 2);
    EXPECT_EQ(record["started"], true);
    EXPECT_EQ(record["reachable_coverage_percent"], 44.25);
    EXPECT_EQ(record["time_to_coverage_s"]["25"], 30.5);
    EXPECT_EQ(record["reaction_ms"]["p99"], 1.2);
    EXPECT_EQ(record["self_power_off_s"], 18.8);
    EXPECT_EQ(record["self_power_off_at"]["y_cm"], 60.0);
    EXPECT_EQ(record["reaction_samples_ms"].size(), 2u);
    EXPECT_EQ(record["connections"], 1);
    EXPECT_EQ(record["exit"]["lumo_sim"], "exited with status 0");
    EXPECT_EQ(record["exit"]["controller"], "killed by signal 15 (SIGTERM)");
    EXPECT_EQ(record["cpu_s"], 1.235);
    EXPECT_EQ(record["trace"], "runs/bedroom-s3/trace.jsonl");
    EXPECT_EQ(record["console_log"], "runs/bedroom-s3/console.log");
    EXPECT_FALSE(record.contains("error"));
}

TEST(RunRecord, ARunWithoutASummaryIsKeptWithWhy) {
    RunEnd end;
    // A raw wait status holds the signal in its low bits, so plain SIGKILL (9) reads as "killed by
    // signal 9"; an exit with status 9 would be 9 << 8.
    end.process.status = SIGKILL;  // as wait() reports a kill
    end.timed_out = true;
    const auto record = run_record(bedroom_run(), 120.0, std::nullopt, end);
    // Without a summary the record still has its keys: started is false and the coverage is null,
    // which a reader can tell from a measured 0.
    EXPECT_EQ(record["started"], false);
    EXPECT_TRUE(record["reachable_coverage_percent"].is_null());
    EXPECT_EQ(record["exit"]["lumo_sim"],
              "killed by signal 9 (SIGKILL), after running far past its duration");
    // The error names the run's log by its path relative to the sweep's folder, so whoever reads
    // the record knows where to look.
    EXPECT_NE(record["error"].get<std::string>().find("runs/bedroom-s3/lumo_sim.log"),
              std::string::npos);
}

}  // namespace
}  // namespace lumo_sim::sweep
