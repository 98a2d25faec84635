/*
 * Checks the record a sweep keeps of each run: how it is made from a run's summary and the way its
 * process ended, written as a JSON line and read back. Most tests start from the same planned run
 * and summary, pass them through sweep::run_record, to_json and read_run_record, and compare the
 * result with what went in. The others alter the summary or the line first, to show what is kept
 * as unknown, what marks a run as failed or interrupted, and what is refused. The last two tests
 * check RunFigures by itself.
 */
#include "record/run_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "results/summary.h"
#include "sweep/finished_run.h"

namespace lumo_sim::record {
namespace {

// The id matters beyond naming the run: the trace and log paths the tests expect, such as
// runs/bedroom-s3/trace.jsonl, are built from it.
sweep::PlannedRun bedroom_run() {
    sweep::PlannedRun run;
    run.id = "bedroom-s3";
    run.map_name = "bedroom";
    run.map_arg = "bedroom";
    run.seed = 3;
    run.start = {120.0, 80.0, 0.0};
    return run;
}

// lumo_sim's summary of a run, written by the code lumo_sim writes it with.
nlohmann::json summary_of_a_run() {
    Summary s;
    s.run.seed = 3;
    s.run.beam_deg = 25;
    s.run.noise = 0.02;
    s.map = "bedroom";
    s.seconds = 120;
    s.started = true;
    // The counts are picked so that each percentage can be told apart: 400 of 900 reachable cells
    // is 44.44 % covered and 55.56 % missed, 2 of 3 rooms is 66.67 %, 75 of 300 wall cells is 25
    // %, and 100 repeats are measured against the 400 swept reachable cells, not the 405 swept
    // ones.
    s.figures.floor_cells = 1000;
    s.figures.swept_cells = 405;
    s.figures.reachable_cells = 900;
    s.figures.swept_reachable_cells = 400;
    s.figures.distance_cm = 2050;
    s.figures.bumps = 2;
    s.figures.interrupts = 9;
    s.figures.rooms = 3;
    s.figures.rooms_entered = 2;
    s.figures.wall_cells = 300;
    s.figures.swept_wall_cells = 75;
    s.figures.repeat_swept_cells = 100;  // no corner cells: its corner coverage is unknown
    s.coverage_curve = {0.0, 1.5};
    s.dust_curve = {0.0, 2.25};
    // Four columns by two rows, read row after row. As run lengths that begin with the cells not
    // cleaned this is 1, 2, 3, 2; the run of three crosses from the end of the first row into the
    // second.
    s.cleaned_cells = {4, 2, {false, true, true, false, false, false, true, true}};
    // Only the first coverage mark is reached. The later ones stay unset, and the record has to
    // keep them so instead of giving them a time of 0.
    s.time_to_coverage_s[0] = 30.5;
    s.self_power_off_s = 18.8;
    s.self_power_off_at = Pose{40.0, 60.0, 0.0};
    s.self_power_off_why = "The controller switched the robot off at 18.8 s, after stopping.";
    s.end = RunEnding::SelfPowerOff;
    s.end_at = Pose{41.5, 60.25, 0.0};
    s.end_motion = "STOP";
    s.no_progress_s = 2.5;
    s.wire.connections = 2;
    s.wire.power_on_presses = 2;
    s.wire.dropped_connections = 1;
    s.reactions.answered = 2;
    s.reactions.p50_ms = 0.9;
    s.reactions.p99_ms = 1.5;
    s.reactions.max_ms = 1.5;
    s.reaction_samples_ms = {0.3, 1.5};
    // This is how the controller ended, which the record keeps apart from how lumo_sim itself
    // ended.
    s.controller_exit = "killed by signal 15 (SIGTERM)";
    // Dumping and parsing again gives the plain JSON value a reader of the summary would have,
    // which the tests can then edit field by field.
    return nlohmann::json::parse(to_json(s).dump());
}

TEST(RunRecord, TakesTheSummarysFiguresAndReadsBackAsWritten) {
    sweep::RunEnd end;
    end.process.status = 0;
    // More decimals than the record keeps: 1.23456 has to come out as 1.235.
    end.process.cpu_s = 1.23456;
    end.wall_s = 121.5;
    const RunRecord record = sweep::run_record(bedroom_run(), 120.0, summary_of_a_run(), end);
    // The checks below dereference the figures, so the test has to stop here if the summary was
    // not accepted; the message then shows the reason the record kept.
    ASSERT_TRUE(record.figures) << record.error.value_or("");
    EXPECT_FALSE(record.lost());
    EXPECT_EQ(record.figures->presses, 2u);
    EXPECT_DOUBLE_EQ(record.figures->reachable_coverage_percent, 44.44);
    // The summary counts centimetres and the record metres, so 2050 becomes 20.5.
    EXPECT_DOUBLE_EQ(record.figures->distance_m, 20.5);
    EXPECT_EQ(record.figures->time_to_coverage_s[0], 30.5);
    EXPECT_FALSE(record.figures->time_to_coverage_s[1]);
    EXPECT_EQ(record.figures->self_power_off_at->y_cm, 60.0);
    EXPECT_EQ(record.figures->end, RunEnding::SelfPowerOff);
    ASSERT_TRUE(record.figures->end_at);
    EXPECT_EQ(record.figures->end_at->x_cm, 41.5);
    EXPECT_EQ(record.figures->end_motion, "STOP");
    EXPECT_EQ(record.end(), "self_power_off");
    EXPECT_EQ(record.figures->no_progress_s, 2.5);
    EXPECT_EQ(*record.figures->self_power_off_why,
              "The controller switched the robot off at 18.8 s, after stopping.");
    EXPECT_EQ(record.figures->dust_curve, (std::vector<double>{0.0, 2.25}));
    ASSERT_TRUE(record.figures->cleaned_cells);
    EXPECT_EQ(record.figures->cleaned_cells->lengths(), "1 2 3 2");
    EXPECT_EQ(record.figures->rooms, 3);
    EXPECT_EQ(record.figures->rooms_entered, 2);
    EXPECT_EQ(record.figures->rooms_entered_percent, 66.67);
    EXPECT_EQ(record.figures->wall_coverage_percent, 25.0);
    // With no corner cells there is nothing to divide by, so the percentage is absent; 0 would
    // claim that corners were there and missed.
    EXPECT_FALSE(record.figures->corner_coverage_percent);
    EXPECT_EQ(record.figures->repeat_coverage_percent, 25.0);
    EXPECT_EQ(record.figures->missed_percent, 55.56);
    EXPECT_EQ(record.figures->connections, 2u);
    EXPECT_EQ(record.figures->dropped_connections, 1u);
    EXPECT_EQ(record.cpu_s, 1.235);
    EXPECT_EQ(record.lumo_sim_exit, "exited with status 0");
    EXPECT_EQ(record.trace, "runs/bedroom-s3/trace.jsonl");

    const auto line = nlohmann::json::parse(to_json(record).dump());
    EXPECT_EQ(line["lumo_run"], kRecordVersion);
    EXPECT_EQ(line["exit"]["controller"], "killed by signal 15 (SIGTERM)");
    EXPECT_TRUE(line["error"].is_null());
    EXPECT_EQ(line["end"], "self_power_off");
    EXPECT_EQ(line["cleaned_cells"]["lengths"], "1 2 3 2");
    EXPECT_EQ(line["rooms_entered"], 2);
    EXPECT_TRUE(line["corner_coverage_percent"].is_null());
    EXPECT_EQ(line["dropped_connections"], 1);
    EXPECT_EQ(line["end_at"]["y_cm"], 60.25);
    // The second argument only names the source of the line, for use in error messages.
    const RunRecord back = read_run_record(line, "runs.jsonl line 1");
    // Both sides are parsed JSON, so spacing and key order do not count, but a key that is missing
    // on one side and null on the other does.
    EXPECT_EQ(nlohmann::json::parse(to_json(back).dump()), line);

    // A map with no rooms: its room figures stay null through the record, never 0.
    nlohmann::json no_rooms = summary_of_a_run();
    no_rooms["rooms"] = nullptr;
    no_rooms["rooms_entered"] = nullptr;
    no_rooms["rooms_entered_percent"] = nullptr;
    const RunRecord roomless = sweep::run_record(bedroom_run(), 120.0, no_rooms, end);
    ASSERT_TRUE(roomless.figures) << roomless.error.value_or("");
    EXPECT_FALSE(roomless.figures->rooms);
    const auto roomless_line = nlohmann::json::parse(to_json(roomless).dump());
    EXPECT_TRUE(roomless_line["rooms"].is_null());
    // The null has to survive the reading too, or a map without rooms would come back with a share
    // of rooms entered.
    EXPECT_FALSE(read_run_record(roomless_line, "line").figures->rooms_entered_percent);
}

// Its reaction times are null from the summary to the record and back, never 0; its counts stay.
TEST(RunRecord, ARunOnTheVirtualClockKeepsItsCountsAndNoReactionTimes) {
    nlohmann::json summary = summary_of_a_run();
    summary["clock"] = "virtual";
    // Only the times are cleared. The counts beside them in the same object, such as answered,
    // stay as they were and are checked below.
    for (const char* time : {"last", "p50", "p99", "max"}) summary["reaction_ms"][time] = nullptr;
    summary["reaction_samples_ms"] = nlohmann::json::array();
    const RunRecord record = sweep::run_record(bedroom_run(), 120.0, summary, sweep::RunEnd{});
    ASSERT_TRUE(record.figures) << record.error.value_or("");
    // This flag is what tells times that were never measured from times that are truly 0, and it
    // has to come back from the nulls in the line.
    EXPECT_FALSE(record.figures->reactions.measured);
    EXPECT_EQ(record.figures->reactions.answered, 2u);
    const auto line = nlohmann::json::parse(to_json(record).dump());
    EXPECT_TRUE(line["reaction_ms"]["p99"].is_null());
    EXPECT_EQ(line["reaction_ms"]["answered"], 2);
    const RunRecord back = read_run_record(line, "runs.jsonl line 1");
    EXPECT_FALSE(back.figures->reactions.measured);
    EXPECT_EQ(nlohmann::json::parse(to_json(back).dump()), line);
}

TEST(RunRecord, ARunWithoutAReadableSummaryIsKeptWithWhy) {
    sweep::RunEnd end;
    // A raw wait status holds the signal in its low bits, so the bare signal number reads as a
    // kill by signal 9. An exit code would sit one byte higher.
    end.process.status = SIGKILL;  // as wait() reports a kill
    end.timed_out = true;
    RunRecord record = sweep::run_record(bedroom_run(), 120.0, std::nullopt, end);
    EXPECT_TRUE(record.lost());
    EXPECT_EQ(record.lumo_sim_exit,
              "killed by signal 9 (SIGKILL), after running far past its duration");
    // With no summary to explain the failure, the error sends the reader to the run's own log.
    EXPECT_NE(record.error->find("runs/bedroom-s3/lumo_sim.log"), std::string::npos);
    const auto line = nlohmann::json::parse(to_json(record).dump());
    // The figures are written as null while started is plainly false, so a lost run keeps the same
    // keys as a sound one without showing a coverage of 0.
    EXPECT_TRUE(line["reachable_coverage_percent"].is_null());
    EXPECT_EQ(line["started"], false);
    EXPECT_EQ(line["end"], "failed");
    EXPECT_TRUE(line["dropped_connections"].is_null());
    EXPECT_FALSE(read_run_record(line, "line").figures);

    // A summary with a renamed field is not read as 0: the run is kept as failed, saying which.
    nlohmann::json renamed = summary_of_a_run();
    // The value stays in the summary under another name, so only a lookup by the exact key can
    // notice the change.
    renamed["reachable_coverage"] = renamed["reachable_coverage_percent"];
    renamed.erase("reachable_coverage_percent");
    // The process now ends cleanly and in time, which leaves the summary as the one cause of the
    // failure.
    end.process.status = 0;
    end.timed_out = false;
    record = sweep::run_record(bedroom_run(), 120.0, renamed, end);
    EXPECT_FALSE(record.figures);
    EXPECT_NE(record.error->find("\"reachable_coverage_percent\" is missing"), std::string::npos)
        << *record.error;
}

// A run the sweep's Ctrl-C ended is kept: interrupted when its room had not run its whole time.
TEST(RunRecord, ARunEndedByTheSweepsCtrlCIsMarkedInterruptedUnlessItRanItsWholeTime) {
    struct Case {
        const char* name;
        bool asked_to_end;
        std::optional<double> room_ran_s;  // none: lumo_sim wrote no summary
        bool interrupted;
    };
    // The planned time is 120 s. A room that ran 40 s was cut short; one that ran 120 s is whole
    // even though the request to end came. With no summary nothing shows that the time was run, so
    // the run counts as interrupted.
    const Case cases[] = {
        {"cut short at 40 s", true, 40.0, true},
        {"asked while writing its summary", true, 120.0, false},
        {"killed before its summary", true, std::nullopt, true},
        {"not asked", false, 120.0, false},
    };
    for (const Case& c : cases) {
        sweep::RunEnd end;
        end.interrupted = c.asked_to_end;
        std::optional<nlohmann::json> summary;
        if (c.room_ran_s) {
            summary = summary_of_a_run();
            (*summary)["seconds"] = *c.room_ran_s;
        } else {
            // A missing summary goes with a killed process here, so the exit text has to name both
            // the kill and the interruption.
            end.process.status = SIGKILL;
        }
        const RunRecord record = sweep::run_record(bedroom_run(), 120.0, summary, end);
        EXPECT_EQ(record.interrupted, c.interrupted) << c.name;
        EXPECT_EQ(record.figures.has_value(), c.room_ran_s.has_value()) << c.name;
        // The ending of the text must agree with the flag both ways: a run that was asked to end
        // but had run its whole time does not blame the interruption.
        EXPECT_EQ(record.lumo_sim_exit.ends_with("ended by the sweep's interruption"),
                  c.interrupted)
            << c.name << ": " << record.lumo_sim_exit;
        const auto line = nlohmann::json::parse(to_json(record).dump());
        EXPECT_EQ(line["interrupted"], c.interrupted) << c.name;
        EXPECT_EQ(read_run_record(line, "line").interrupted, c.interrupted) << c.name;
        if (c.interrupted) {
            // Interrupted wins over whatever else is known: the row with a summary carries a self
            // power-off, and the row without one would otherwise read as failed.
            EXPECT_EQ(line["end"], "interrupted") << c.name;
        }
    }
}

// Every way a line of runs.jsonl can fail to be this version's record is refused, naming it.
TEST(RunRecord, LinesOfOtherVersionsOrWithBadFieldsAreRefusedInOneLine) {
    sweep::RunEnd end;
    // One sound line serves as the base for all cases. Each case changes a copy, so the refusal
    // can come from nothing but that change.
    const auto good = nlohmann::json::parse(
        to_json(sweep::run_record(bedroom_run(), 120.0, summary_of_a_run(), end)).dump());
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        // A part of the message that has to appear, enough to show that the right field or version
        // was blamed.
        const char* says;
    };
    // Some changes keep the right type and break the sense. The lengths 1, 2 and 3 add up to 6
    // cells where the grid of 4 by 2 has 8, and an end of "failed" contradicts a line that still
    // carries its figures. For nested fields the message names the outer key first.
    const Case cases[] = {
        {"no version", [](auto& j) { j.erase("lumo_run"); }, "before its records had a version"},
        {"newer", [](auto& j) { j["lumo_run"] = 7; }, "of record version 7, newer than"},
        {"older", [](auto& j) { j["lumo_run"] = 1; }, "of record version 1, older than"},
        {"without home figures", [](auto& j) { j["lumo_run"] = 3; },
         "of record version 3, older than this lumo_sim reads (4): run the sweep again"},
        {"renamed figure", [](auto& j) { j.erase("distance_m"); }, "\"distance_m\" is missing"},
        {"text for a number", [](auto& j) { j["reachable_coverage_percent"] = "44"; },
         "\"reachable_coverage_percent\" is not a number"},
        {"null figure of a sound run", [](auto& j) { j["bumps"] = nullptr; },
         "\"bumps\" is not a whole number"},
        {"nested", [](auto& j) { j["reaction_ms"].erase("p99"); },
         "reaction_ms: \"p99\" is missing"},
        {"curve", [](auto& j) { j["coverage_curve"][1] = "x"; }, "holds something other"},
        {"interrupted missing", [](auto& j) { j.erase("interrupted"); },
         "\"interrupted\" is missing"},
        {"unknown ending", [](auto& j) { j["end"] = "finished"; },
         "\"end\" is not a way a run ends"},
        {"failed yet sound", [](auto& j) { j["end"] = "failed"; },
         "\"end\" is not a way a run ends"},
        {"dust curve", [](auto& j) { j["dust_curve"] = "x"; }, "\"dust_curve\""},
        {"no dust curve", [](auto& j) { j.erase("dust_curve"); }, "\"dust_curve\" is missing"},
        {"no rooms", [](auto& j) { j.erase("rooms"); }, "\"rooms\" is missing"},
        {"no wall coverage", [](auto& j) { j.erase("wall_coverage_percent"); },
         "\"wall_coverage_percent\" is missing"},
        {"rooms a fraction", [](auto& j) { j["rooms_entered"] = 1.5; }, "\"rooms_entered\" is not"},
        {"cleaned cells short of their grid",
         [](auto& j) { j["cleaned_cells"]["lengths"] = "1 2 3"; }, "cleaned_cells: \"lengths\""},
        {"cleaned cells of no grid", [](auto& j) { j["cleaned_cells"]["cols"] = -4; },
         "cleaned_cells: \"cols\""},
        {"negative seed", [](auto& j) { j["seed"] = -3; }, "\"seed\" is not a whole number of"},
        {"dropped connections of a sound run unknown",
         [](auto& j) { j["dropped_connections"] = nullptr; },
         "\"dropped_connections\" is not a whole number"},
        {"dropped connections a fraction", [](auto& j) { j["dropped_connections"] = 0.5; },
         "\"dropped_connections\" is not a whole number"},
        {"not an object", [](auto& j) { j = nlohmann::json::array(); }, "is not a JSON object"},
    };
    for (const Case& c : cases) {
        // A fresh copy per case, since the change works in place and would otherwise leak into the
        // cases that follow.
        nlohmann::json line = good;
        c.change(line);
        // Written as try and catch because the text of the error is checked, not just its type.
        // Reading without an error is reported by hand.
        try {
            read_run_record(line, "runs.jsonl line 4");
            ADD_FAILURE() << c.name << ": read";
        } catch (const RecordError& e) {
            const std::string what = e.what();
            // The message has to say which line of the file was refused, so that it can be found
            // among many.
            EXPECT_NE(what.find("runs.jsonl line 4"), std::string::npos) << c.name << ": " << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << c.name << ": " << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << c.name;
        }
    }
}

// A record from before runs kept their dropped connections reads, and writes back, without them;
// whether its controller lost its connection is then told by its connections alone.
TEST(RunRecord, ARecordFromBeforeDroppedConnectionsReadsAsItWas) {
    sweep::RunEnd end;
    nlohmann::json line = nlohmann::json::parse(
        to_json(sweep::run_record(bedroom_run(), 120.0, summary_of_a_run(), end)).dump());
    // The key is taken out, not set to null: a sound run with a null here is refused, while a line
    // without the key is read as an older record.
    line.erase("dropped_connections");
    for (const std::size_t connections : {1u, 2u}) {
        // Both counts are tried because they give opposite answers without the dropped count: one
        // connection means none was lost, two mean the controller had to connect again.
        line["connections"] = connections;
        const RunRecord old = read_run_record(line, "runs.jsonl line 2");
        ASSERT_TRUE(old.figures);
        EXPECT_FALSE(old.figures->dropped_connections);
        EXPECT_EQ(old.figures->lost_connection(), connections > 1);
        // Writing the record must not add the key as null, since that line would be refused the
        // next time it is read.
        EXPECT_EQ(nlohmann::json::parse(to_json(old).dump()), line);
    }
}

// A record from before runs kept where and how they ended reads, and writes back, without it: the
// report then has no place to mark a stuck run at, nor a way it got stuck.
TEST(RunRecord, ARecordFromBeforeRunsKeptWhereTheyEndedReadsAsItWas) {
    nlohmann::json line = nlohmann::json::parse(
        to_json(sweep::run_record(bedroom_run(), 120.0, summary_of_a_run(), sweep::RunEnd{}))
            .dump());
    // Makes sure both fields are there to begin with; erasing keys that had been renamed would
    // change nothing and the test would prove little.
    ASSERT_TRUE(line["end_at"].is_object());
    ASSERT_TRUE(line["end_motion"].is_string());
    line.erase("end_at");
    line.erase("end_motion");
    const RunRecord old = read_run_record(line, "runs.jsonl line 3");
    ASSERT_TRUE(old.figures);
    EXPECT_FALSE(old.figures->end_at);
    EXPECT_FALSE(old.figures->end_motion);
    EXPECT_EQ(nlohmann::json::parse(to_json(old).dump()), line);
}

TEST(RunFigures, LostAConnectionWhenItConnectedAgainOrDroppedOne) {
    struct Case {
        std::size_t connections;
        std::optional<std::size_t> dropped;
        bool lost;
    };
    // Either sign is enough by itself. One connection with one drop is lost without a
    // reconnection, and two connections with an unknown drop count are lost by the second
    // connection alone. No connection at all is not a lost one.
    for (const Case& c :
         {Case{0, 0, false}, Case{1, 0, false}, Case{1, 1, true}, Case{2, 1, true},
          Case{3, 2, true}, Case{1, std::nullopt, false}, Case{2, std::nullopt, true}}) {
        RunFigures f;
        f.connections = c.connections;
        f.dropped_connections = c.dropped;
        // An unknown drop count is printed as 99, a number none of the cases uses.
        EXPECT_EQ(f.lost_connection(), c.lost)
            << c.connections << " connections, " << c.dropped.value_or(99) << " dropped";
    }
}

// The index into the curve is the time rounded down, so 1.9 s reads entry 1, which is 10. Past the
// end the last entry holds, and an empty curve or a negative time gives 0.
TEST(RunFigures, CoverageAtATimeIsTheCurvesWholeSecondOrItsLastValue) {
    RunFigures f;
    EXPECT_EQ(f.coverage_at(3), 0.0);
    f.coverage_curve = {0, 10, 20, 30};
    EXPECT_EQ(f.coverage_at(1.9), 10.0);
    EXPECT_EQ(f.coverage_at(2.0), 20.0);
    EXPECT_EQ(f.coverage_at(60), 30.0) << "a run cut short keeps its last value";
    EXPECT_EQ(f.coverage_at(-1), 0.0);
}

}  // namespace
}  // namespace lumo_sim::record
