/*
 * Feeds a PowerWatch made-up histories of button presses, commands, sensor requests, readings and
 * interrupts, then checks whether it reports that the controller switched the robot off, when, and
 * in which words. Times are offsets from a fixed point and reach the watch as arguments, so no
 * test sleeps or reads a real clock. Commands pass through parse_incoming and go to the watch both
 * parsed and as text. check() yields the SwitchOff, whose why() builds the sentence that
 * power_off_cause then sorts into a cause.
 */
#include "live/power_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "results/run_ending.h"

namespace lumo_sim {
namespace {

using namespace std::chrono_literals;
using Clock = PowerWatch::Clock;

// A controller's lines as a script: at each time, a command or a sensor request.
struct Said {
    // Counted from the press of POWER ON. A script lists its times in ascending order, because the
    // time at which the watch is asked only moves forward.
    std::chrono::milliseconds at;
    // BUTTON_OFF is a word of these scripts and not a line of the protocol: it becomes a call of
    // button() and never reaches the parser.
    std::string line;  // "" for a sensor request
};

struct Case {
    const char* name;
    std::vector<Said> script;
    // The checks run on a 5 ms grid, so a multiple of 5 ms is itself still looked at.
    std::chrono::milliseconds looked_at;              // when the watch judges
    // The time of the last command before the silence, not of the check that noticed it. Nothing
    // here means that no check may report a switch-off.
    std::optional<std::chrono::milliseconds> off_at;  // when it says the controller switched off
    const char* after = "";
};

// These texts are also what last_commands is compared with, so the watch has to keep a line
// exactly as it was sent.
constexpr const char* kOn = R"({"type": "SET_CONTROL", "clean": true, "mode": "ON"})";
constexpr const char* kOff = R"({"type": "SET_CONTROL", "clean": false, "mode": "OFF"})";
constexpr const char* kForward =
    R"({"type": "SET_CONTROL", "move": true, "backward": false, "turn": 0})";
constexpr const char* kStop =
    R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": 0})";
// Here move is false as it is in kStop, so the turn alone tells an escape from a stop. Minus one
// is left.
constexpr const char* kLeft =
    R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": -1})";

class PowerWatchScripts : public ::testing::TestWithParam<Case> {};

TEST_P(PowerWatchScripts, JudgeFromTheWireAlone) {
    const Case& c = GetParam();
    const Clock::time_point t0{};
    PowerWatch watch;
    watch.button(true, t0);
    std::optional<PowerWatch::SwitchOff> off;
    auto now = t0;
    // Checks stop short of each event, so the watch is never asked about a time later than
    // something it has yet to be told. Before an event at 51 ms the last check is at 50 ms, and
    // the next one after it is at 55 ms.
    for (const Said& said : c.script) {
        // The watch is asked often, as the simulation loop does.
        for (; now < t0 + said.at; now += 5ms) {
            if (auto o = watch.check(now)) off = o;
        }
        if (said.line.empty()) {
            watch.sensor_request(t0 + said.at);
        } else if (said.line == "BUTTON_OFF") {
            watch.button(false, t0 + said.at);
        } else {
            // std::get throws when a line parses to some other kind of message, so a mistyped
            // script fails its test instead of being skipped.
            const auto command = std::get<ControlCommand>(parse_incoming(said.line));
            watch.command(command, said.line, t0 + said.at);
        }
    }
    for (; now <= t0 + c.looked_at; now += 5ms) {
        if (auto o = watch.check(now)) {
            // Asking goes on after a report, and a switch-off must come out of check() once only.
            EXPECT_FALSE(off) << "reported twice";
            off = o;
        }
    }
    // Stops the test on a mismatch, since the lines below dereference both values.
    ASSERT_EQ(off.has_value(), c.off_at.has_value());
    if (!off) {
        EXPECT_NE(watch.state(), PowerWatch::State::SwitchedOff);
        return;
    }
    EXPECT_EQ(watch.state(), PowerWatch::State::SwitchedOff);
    EXPECT_EQ(off->at, t0 + *c.off_at);
    EXPECT_EQ(off->after, c.after);
    ASSERT_FALSE(off->last_commands.empty());
    // Either order of the two commands counts: the first case of the table ends with the stop, the
    // second with suction off.
    EXPECT_TRUE(off->last_commands.back() == kStop || off->last_commands.back() == kOff);
}

// The gaps decide these cases. The first stops and switches off at 3000 and 3001 ms, but a turn
// follows 1 ms later, so only the pair ending at 4201 ms counts. By then it has driven forward for
// just 177 ms, and the escape is still named; after almost 7 s of forward driving it no longer is.
// Polling leaves gaps of at most 600 ms, and a look at 1000 ms comes 939 ms after the last
// command: both too short to be a switch-off.
INSTANTIATE_TEST_SUITE_P(
    Table, PowerWatchScripts,
    ::testing::Values(Case{"off_after_an_escape_left",
                           {{0ms, ""},
                            {50ms, kOn},
                            {51ms, kForward},
                            {3000ms, kStop},
                            {3001ms, kOff},
                            {3002ms, kLeft},
                            {4022ms, kStop},
                            {4023ms, kForward},
                            {4100ms, ""},
                            {4200ms, kOff},
                            {4201ms, kStop}},
                           6000ms,
                           4201ms,
                           "after an escape to the left"},
                      Case{"stop_and_off_in_either_order",
                           {{50ms, kOn}, {60ms, kForward}, {900ms, kStop}, {901ms, kOff}},
                           3000ms,
                           901ms,
                           "while driving forward"},
                      Case{"an_old_escape_does_not_count",
                           {{50ms, kOn},
                            {60ms, kForward},
                            {1000ms, kLeft},
                            {2020ms, kForward},
                            {9000ms, kStop},
                            {9001ms, kOff}},
                           11000ms,
                           9001ms,
                           "while driving forward"},
                      Case{"still_polling_is_not_off",
                           {{50ms, kOn},
                            {60ms, kStop},
                            {61ms, kOff},
                            {600ms, ""},
                            {1200ms, ""},
                            {1800ms, ""},
                            {2400ms, ""}},
                           3000ms,
                           std::nullopt},
                      Case{"silent_for_less_than_a_second",
                           {{50ms, kOn}, {60ms, kStop}, {61ms, kOff}},
                           1000ms,
                           std::nullopt},
                      Case{"silent_while_cleaning_is_not_off",
                           {{50ms, kOn}, {60ms, kForward}},
                           5000ms,
                           std::nullopt},
                      Case{"never_answered_the_press", {}, 5000ms, std::nullopt},
                      Case{"the_user_switched_it_off",
                           {{50ms, kOn},
                            {60ms, kForward},
                            {1000ms, "BUTTON_OFF"},
                            {1001ms, kOff},
                            {1002ms, kStop}},
                           5000ms,
                           std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PowerWatch, APowerOnAfterASwitchOffStartsAfresh) {
    const Clock::time_point t0{};
    PowerWatch watch;
    watch.button(true, t0);
    const auto stop = std::get<ControlCommand>(parse_incoming(kStop));
    const auto off = std::get<ControlCommand>(parse_incoming(kOff));
    watch.command(off, kOff, t0 + 10ms);
    watch.command(stop, kStop, t0 + 11ms);
    // Counted from the later command, at 11 ms, and one millisecond past the silence.
    EXPECT_EQ(watch.next_check(), t0 + 11ms + PowerWatch::kSilence + 1ms);
    ASSERT_TRUE(watch.check(t0 + 2s));
    ASSERT_TRUE(watch.switched_off());

    watch.button(true, t0 + 3s);
    EXPECT_EQ(watch.state(), PowerWatch::State::On);
    EXPECT_FALSE(watch.switched_off());
    // The stop and suction off from before the new press must not count again, though 7 s pass
    // without a command.
    EXPECT_FALSE(watch.check(t0 + 10s)) << "no command since the new press";
    // The largest time point means that there is no check to wake up for.
    EXPECT_EQ(watch.next_check(), Clock::time_point::max());
}

constexpr const char* kRight =
    R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": 1})";
constexpr const char* kBack =
    R"({"type": "SET_CONTROL", "move": false, "backward": true, "turn": 0})";

struct WhyCase {
    const char* name;
    const char* escape;       // the escape's drive command
    // In the order front, left, right: the backing-up case gives 12, 30, 40 and expects them named
    // so.
    Readings after_escape;    // the answer to the one sensor request after it
    bool asked_after_escape;  // or none came after it
    // Pieces to be found in the sentence, which holds more than these.
    std::vector<const char*> says;
    int interrupt_front_cm = 18;  // the interrupt the escape answered
    bool bumped = false;
    // What a report groups the sentence under (results/run_ending.h).
    std::string_view cause = "front_at_limit";
};

class SwitchOffSentence : public ::testing::TestWithParam<WhyCase> {};

// The room starts at 1 s; POWER ON at 2 s; an interrupt at 9 s, the escape at 9.1 s, a sensor
// request at 10.2 s, the last readings sent at 10.29 s and suction OFF with a STOP at 10.3 s.
TEST_P(SwitchOffSentence, NamesTheReadingsThatDecidedIt) {
    const WhyCase& c = GetParam();
    // Not zero, so that a sentence giving times on the clock instead of since the room's start
    // would show: 10.3 s in place of 9.3 s.
    const Clock::time_point room{1s};
    PowerWatch watch;
    const auto say = [&](const char* line, std::chrono::milliseconds at) {
        watch.command(std::get<ControlCommand>(parse_incoming(line)), line, room + at);
    };
    watch.button(true, room + 1s);
    say(kOn, 1050ms);
    say(kForward, 1060ms);
    watch.sensor_request(room + 5s);
    // Both sides read 10 cm here, unlike in any expected sentence, so using these old readings
    // instead of the last ones would be noticed.
    watch.sensors_sent(room + 5s, Readings{90, 10, 10, 0});
    watch.interrupt(room + 8s, c.interrupt_front_cm, c.bumped);
    say(kStop, 8001ms);
    say(c.escape, 8100ms);
    if (c.asked_after_escape) {
        // Its answer is not what the controller decides on: the report sent after it is.
        watch.sensor_request(room + 9200ms);
        watch.sensors_sent(room + 9200ms, Readings{90, 10, 10, 0});
        watch.sensors_sent(room + 9290ms, c.after_escape);
    }
    say(kOff, 9300ms);
    say(kStop, 9301ms);
    // One check is enough, about 1.7 s after the last command.
    const auto off = watch.check(room + 11s);
    ASSERT_TRUE(off);
    const std::string why = off->why(room);
    EXPECT_NE(why.find("The controller switched the robot off at 9.3 s, 8.3 s after POWER ON at "
                       "1.0 s"),
              std::string::npos)
        << why;
    const std::string began = "The escape began with an interrupt at 8.0 s: front " +
                              std::to_string(c.interrupt_front_cm) + " cm, " +
                              (c.bumped ? "bumped." : "no bump.");
    EXPECT_NE(why.find(began), std::string::npos) << why;
    for (const char* text : c.says) EXPECT_NE(why.find(text), std::string::npos) << why;
    // The cause is read back out of the sentence's own text, so a change to the wording of why()
    // has to keep power_off_cause() in step.
    EXPECT_EQ(power_off_cause(why), c.cause) << why;
}

// The side that matters is the one turned away from: a right escape with left 45 and right 99 must
// say 45 cm, blocked. For a bump the interrupt's front reading decides the cause, with 20 cm still
// at the limit and 21 cm beyond it. Backing up and a missing reading have causes of their own, the
// latter even with a bump at 117 cm.
INSTANTIATE_TEST_SUITE_P(
    Table, SwitchOffSentence,
    ::testing::Values(
        WhyCase{"left_escape_right_side_clear",
                kLeft,
                {80, 20, 99, 0},
                true,
                {"after an escape to the left: its right side then read 99 cm, not blocked"},
                18,
                false,
                "front_at_limit"},
        WhyCase{"right_escape_left_side_blocked",
                kRight,
                {80, 45, 99, 0},
                true,
                {"after an escape to the right: its left side then read 45 cm, blocked"},
                18,
                false,
                "side_blocked"},
        WhyCase{"rear_escape_gives_every_reading",
                kBack,
                {12, 30, 40, 0},
                true,
                {"after backing up: its last readings were front 12 cm, left 30 cm, right 40 cm"},
                18,
                false,
                "backing_up"},
        WhyCase{"no_reading_after_the_escape",
                kLeft,
                {},
                false,
                {"it asked for no reading after the escape began"},
                117,
                true,
                "no_reading"},
        // The robot hit what its front sensor did not see: the interrupt bumped while the front
        // read beyond the interrupt's limit, and the side it turned from then read clear.
        WhyCase{"escape_after_a_bump_the_front_did_not_see",
                kRight,
                {121, 127, 40, 0},
                true,
                {"after an escape to the right: its left side then read 127 cm, not blocked"},
                117,
                true,
                "unseen_bump"},
        WhyCase{"a_bump_with_the_front_at_its_limit_is_the_front_blocked",
                kLeft,
                {80, 20, 99, 0},
                true,
                {"its right side then read 99 cm, not blocked"},
                20,
                true,
                "front_at_limit"},
        WhyCase{"a_bump_just_beyond_the_limit_was_not_seen",
                kLeft,
                {80, 20, 99, 0},
                true,
                {"its right side then read 99 cm, not blocked"},
                21,
                true,
                "unseen_bump"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumo_sim
