/*
 * Checks the two ways a finished run is shown on a terminal: the short text of
 * print_console_summary and the compact JSON of dump_for_terminal. Both start from one sample
 * Summary turned into JSON by to_json. Each console case changes the Summary before that step or
 * the JSON after it, then lists phrases the text must and must not hold. The sample's numbers and
 * the expected phrases depend on each other, so changing one means working out the other again.
 */
#include "results/console_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "results/summary.h"

namespace lumo_sim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A minute on the bedroom with a controller that answered three interrupts, switched the robot
// off and later exited, after one room left by a reset.
Summary minute_in_the_bedroom() {
    Summary s;
    s.run = {"0.1.0", 7, 0.02, 25.0, 0.0, 60.0, "build/lumo_app", 1};
    s.map = "bedroom";
    s.seconds = 60.0004;
    // The values are positional, so their order matters. The expected percentages follow from
    // them: 700 of 1999 is 35.0 % of the reachable floor, 752 of 2500 is 30.1 % of all the floor,
    // 124 of 200 is 62 % of the walls, 5 of 12 is 42 % of the corners, and 150 of 700 is 21 %
    // repeated.
    s.figures = {2500, 752, 40.0, 12.3456, 1234.5678, 3, 4, 1999, 700, 5, 4, 200, 124, 12, 5, 150};
    s.started = true;
    s.self_power_off_s = 18.8123;
    s.self_power_off_at = Pose{40.0, 60.0, 0.0};
    // The value 12.5 must appear nowhere else in the console text, because the whole-run case
    // takes its absence as proof that the curve was not printed.
    s.coverage_curve = std::vector<double>(61, 12.5);
    s.reactions = {3, 1, 0.25, 0.2, 0.31, 0.31};
    s.reaction_samples_ms = {0.25, 0.1234, 0.31};
    s.controller_exit = "exited with status 1";
    s.controller_ended_s = 42.0;
    // This room is given no curve, which lets the JSON test see an empty array inside an array of
    // objects.
    RoomSummary before;
    before.map = "living_room";
    before.seconds = 5.0;
    s.earlier_rooms = {before};
    return s;
}

// One row of the table: edits to the sample, then the phrases to find in the text and those to
// rule out. `change` works on the Summary and `add` on its JSON, where keys can also be set or
// erased that the struct itself could not express.
struct ConsoleCase {
    const char* name;
    std::function<void(Summary&)> change;
    std::function<void(nlohmann::ordered_json&)> add;  // fields a newer summary may hold
    std::vector<std::string> says;
    std::vector<std::string> never;
};

class ConsoleSummary : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleSummary, SaysTheRunInADozenLinesWithoutItsCurves) {
    Summary summary = minute_in_the_bedroom();
    GetParam().change(summary);
    nlohmann::ordered_json json = to_json(summary);
    // The printer sees only the JSON, so an edit here stands for a summary written with other
    // fields. Erasing "rooms" must drop the whole home line, whereas a value that is present but
    // unknown keeps the line and shows a dash.
    GetParam().add(json);
    std::ostringstream out;
    print_console_summary(json, "/tmp/run.json", out);
    const std::string text = out.str();
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 12) << text;
    EXPECT_THAT(text, Not(HasSubstr("{"))) << "no JSON on the console:\n" << text;
    EXPECT_THAT(text, HasSubstr("/tmp/run.json")) << "it names where the whole summary is";
    for (const std::string& says : GetParam().says) EXPECT_THAT(text, HasSubstr(says)) << text;
    for (const std::string& never : GetParam().never) {
        EXPECT_THAT(text, Not(HasSubstr(never))) << text;
    }
}

// Each name becomes part of a gtest name through the lambda at the end, so it must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleSummary,
    ::testing::Values(
        ConsoleCase{
            "a_whole_run",
            [](Summary&) {},
            [](nlohmann::ordered_json&) {},
            {"bedroom, 60.0 s (its last room; 1 before it)",
             "35.0 % of the reachable floor (30.1 % of all the floor)", "12.3 of 40.0 collected",
             "12.3 m, 3 bumps, 4 interrupts", "p50 0.2 ms, p99 0.3 ms (3 answered, 1 unanswered)",
             "the controller switched the robot off at 18.8 s", "exited with status 1 at 42.0 s",
             "ended        ran the whole time",
             "home         rooms 4 of 5 entered, walls 62 %, corners 42 %, repeat 21 %"},
            {"12.5", "clock"}},
        ConsoleCase{"on_a_sped_up_clock",
                    [](Summary& s) { s.run.speed = 10; },
                    [](nlohmann::ordered_json&) {},
                    {"bedroom, 60.0 s on a clock 10 times real time (its last room"},
                    {}},
        ConsoleCase{"on_the_virtual_clock",
                    [](Summary& s) {
                        s.run.virtual_clock = true;
                        // Only the timings go away: the counts of 3 answered and 1 unanswered must
                        // still be printed.
                        s.reactions.measured = false;
                    },
                    [](nlohmann::ordered_json&) {},
                    {"bedroom, 60.0 s on the virtual clock (its last room",
                     "reactions    not measured on the virtual clock (3 answered, 1 unanswered)"},
                    {"p50", "ms ("}},
        ConsoleCase{"home_figures_unknown",
                    [](Summary& s) {
                        // With no wall or corner cells there is nothing to take a share of, so a
                        // dash has to appear and not 0 %. The repeat share does not depend on
                        // these fields and stays at 21 %.
                        s.figures.rooms.reset();
                        s.figures.wall_cells = 0;
                        s.figures.corner_cells = 0;
                    },
                    [](nlohmann::ordered_json&) {},
                    {"rooms -, walls -, corners -, repeat 21 %"},
                    {"rooms 0", "walls 0", "corners 0"}},
        ConsoleCase{"home_figures_not_written",
                    [](Summary&) {},
                    [](nlohmann::ordered_json& j) { j.erase("rooms"); },
                    {"12.3 m, 3 bumps"},
                    {"home", "rooms"}},
        ConsoleCase{"no_controller_nothing_answered",
                    [](Summary& s) {
                        // The expected heading ends in a newline right after the seconds, which
                        // shows that the note about earlier rooms is gone too.
                        s.run.app.clear();
                        s.controller_exit.reset();
                        s.controller_ended_s.reset();
                        s.self_power_off_s.reset();
                        s.reactions = {};
                        s.earlier_rooms.clear();
                    },
                    [](nlohmann::ordered_json&) {},
                    {"bedroom, 60.0 s\n", "none answered (0 unanswered)"},
                    {"power-off", "controller", "before it"}},
        ConsoleCase{"controller_ended_by_lumo_sim",
                    [](Summary& s) {
                        s.controller_exit = "killed by signal 15 (Terminated)";
                        // With no time of exit, the text must say that lumo_sim ended the
                        // controller, in place of "at 42.0 s".
                        s.controller_ended_s.reset();
                    },
                    [](nlohmann::ordered_json&) {},
                    {"killed by signal 15 (Terminated) when lumo_sim ended it"},
                    {}},
        ConsoleCase{"how_it_ended_and_why",
                    [](Summary&) {},
                    [](nlohmann::ordered_json& j) {
                        // The unedited sample prints "ran the whole time", so the ended line has
                        // to follow this field, and the reason has to appear word for word.
                        j["end"] = "self_power_off";
                        j["self_power_off_why"] =
                            "The controller switched the robot off at 18.8 s, after an escape.";
                    },
                    {"The controller switched the robot off at 18.8 s, after an escape.",
                     "ended        switched itself off"},
                    {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TerminalJson, PutsEachArrayOfNumbersOnOneLineAndReadsBackTheSame) {
    const nlohmann::ordered_json json = to_json(minute_in_the_bedroom());
    const std::string text = dump_for_terminal(json);
    // Parsing back must give an equal value, so the layout may change only whitespace and lose no
    // digits.
    EXPECT_EQ(nlohmann::ordered_json::parse(text), json);
    EXPECT_THAT(text, HasSubstr("\n  \"coverage_curve\": [12.5, 12.5, "));
    EXPECT_THAT(text, HasSubstr("\n  \"reaction_samples_ms\": [0.25, 0.123, 0.31],\n"));
    EXPECT_THAT(text, HasSubstr("\n  \"earlier_rooms\": [\n    {\n      \"map\": \"living_room\""))
        << "arrays of objects stay indented";
    EXPECT_THAT(text, HasSubstr("\"coverage_curve\": [],")) << "an earlier room's empty curve";
    const std::string indented = json.dump(2);
    // Indented, the curve takes 63 lines, one for each of its 61 numbers and two for the brackets.
    // Putting it on one line saves 62, so the bound of 60 leaves a little room.
    EXPECT_LE(std::count(text.begin(), text.end(), '\n') + 60,
              std::count(indented.begin(), indented.end(), '\n'))
        << "the 61 numbers of the curve take one line, not 61";
}

}  // namespace
}  // namespace lumo_sim
