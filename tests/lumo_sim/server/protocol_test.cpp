/*
 * Checks both directions of the controller's line protocol. Incoming lines go through
 * parse_incoming, driven by two tables: one of lines that must become a command or a sensor
 * request, one of lines that must come back as InvalidLine with a telling reason. Outgoing lines
 * are read back twice, by a copy of the controller's simple field search and by a real JSON
 * parser, because a line has to suit both.
 */
#include "server/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace lumo_sim {
namespace {

using ::testing::HasSubstr;

// One row of the table of accepted lines; `name` becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct GoodLine {
    const char* name;
    const char* line;
    Incoming expected;
};

class ControllerLines : public ::testing::TestWithParam<GoodLine> {};

TEST_P(ControllerLines, AreUnderstood) {
    const Incoming got = parse_incoming(GetParam().line);
    // The reason is fetched only when the assertion fails, which is just when the variant holds an
    // InvalidLine, so std::get cannot throw here.
    ASSERT_FALSE(std::holds_alternative<InvalidLine>(got)) << std::get<InvalidLine>(got).reason;
    if (const auto* want = std::get_if<ControlCommand>(&GetParam().expected)) {
        ASSERT_TRUE(std::holds_alternative<ControlCommand>(got));
        EXPECT_EQ(std::get<ControlCommand>(got), *want);
    } else {
        // A row that expects no ControlCommand is taken to expect a SensorRequest; a row of
        // another kind would need its own branch.
        EXPECT_TRUE(std::holds_alternative<SensorRequest>(got));
    }
}

// The empty suction is part of what is compared: a drive line must leave the cleaner unset rather
// than switch it off.
ControlCommand drive(Motion m) {
    return {m, std::nullopt};
}
// The reverse of drive(): a cleaner line must carry no motion, not even Stop.
ControlCommand cleaner(Suction s) {
    return {std::nullopt, s};
}

// Fields may come in any order and drive fields may be left out: "turn": 1 alone gives TurnRight,
// and "move": true without the other two gives Forward. One line may also set motion and suction
// together.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerLines,
    ::testing::Values(
        GoodLine{"stop", R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": 0})",
                 drive(Motion::Stop)},
        GoodLine{"forward",
                 R"({"type": "SET_CONTROL", "move": true, "backward": false, "turn": 0})",
                 drive(Motion::Forward)},
        GoodLine{"backward",
                 R"({"type": "SET_CONTROL", "move": false, "backward": true, "turn": 0})",
                 drive(Motion::Backward)},
        GoodLine{"turn_left",
                 R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": -1})",
                 drive(Motion::TurnLeft)},
        GoodLine{"turn_right",
                 R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": 1})",
                 drive(Motion::TurnRight)},
        GoodLine{"cleaner_off", R"({"type": "SET_CONTROL", "clean": false, "mode": "OFF"})",
                 cleaner(Suction::Off)},
        GoodLine{"cleaner_on", R"({"type": "SET_CONTROL", "clean": true, "mode": "ON"})",
                 cleaner(Suction::On)},
        GoodLine{"cleaner_up", R"({"type": "SET_CONTROL", "clean": true, "mode": "UP"})",
                 cleaner(Suction::Up)},
        GoodLine{"get_sensors", R"({"type": "GET_SENSORS"})", SensorRequest{}},
        GoodLine{"compact_and_reordered", R"({"turn":1,"type":"SET_CONTROL"})",
                 drive(Motion::TurnRight)},
        GoodLine{"drive_and_cleaner",
                 R"({"type": "SET_CONTROL", "move": true, "clean": true, "mode": "UP"})",
                 ControlCommand{Motion::Forward, Suction::Up}}),
    [](const auto& row) { return std::string(row.param.name); });

// `line` is a std::string, unlike in GoodLine, because the "binary" row starts with a zero byte
// and a C string would end there.
struct BadLine {
    const char* name;
    std::string line;
    const char* reason;
};

class MalformedLines : public ::testing::TestWithParam<BadLine> {};

TEST_P(MalformedLines, AreRefusedWithAReason) {
    const Incoming got = parse_incoming(GetParam().line);
    ASSERT_TRUE(std::holds_alternative<InvalidLine>(got));
    // Matches only a part of the reason, so the wording around it may change without breaking the
    // table.
    EXPECT_THAT(std::get<InvalidLine>(got).reason, HasSubstr(GetParam().reason));
}

// The large turns guard against narrowing before the range check: 18446744073709551615 is 2^64 - 1
// and would wrap to -1, a left turn, while the low 32 bits of -9223372036854775808 are all zero
// and would pass as 0. The "deep" row is well-formed JSON, 10000 arrays inside each other, and is
// refused for its depth alone. In "first_refusal_wins" both fields are bad, and the reason must
// name "move".
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedLines,
    ::testing::Values(
        BadLine{"empty", "", "empty"}, BadLine{"garbage", "hello there", "not JSON"},
        BadLine{"truncated", R"({"type": "SET_CONTROL", "move": tr)", "not JSON"},
        BadLine{"binary", std::string("\x00\xff\xfe{", 4), "not JSON"},
        BadLine{"array", R"(["SET_CONTROL"])", "not a JSON object"},
        BadLine{"number", "42", "not a JSON object"},
        BadLine{"deep", std::string(10000, '[') + std::string(10000, ']'), "nested too deep"},
        BadLine{"no_type", R"({"move": true})", "no \"type\""},
        BadLine{"type_not_string", R"({"type": 7})", "\"type\" must be a string"},
        BadLine{"unknown_type", R"({"type": "SELF_DESTRUCT"})", "unknown type"},
        BadLine{"nothing_to_set", R"({"type": "SET_CONTROL"})", "without drive or cleaner"},
        BadLine{"move_not_bool", R"({"type": "SET_CONTROL", "move": "yes"})", "true or false"},
        BadLine{"turn_float", R"({"type": "SET_CONTROL", "turn": 0.5})", "integer"},
        BadLine{"turn_two", R"({"type": "SET_CONTROL", "turn": 2})", "-1, 0 or 1"},
        BadLine{"turn_wraps_to_minus_one",
                R"({"type": "SET_CONTROL", "turn": 18446744073709551615})", "-1, 0 or 1"},
        BadLine{"turn_lowest", R"({"type": "SET_CONTROL", "turn": -9223372036854775808})",
                "-1, 0 or 1"},
        BadLine{"first_refusal_wins", R"({"type": "SET_CONTROL", "move": 1, "mode": 2})",
                "\"move\" must be true or false"},
        BadLine{"move_and_back",
                R"({"type": "SET_CONTROL", "move": true, "backward": true, "turn": 0})",
                "different motions"},
        BadLine{"move_and_turn", R"({"type": "SET_CONTROL", "move": true, "turn": -1})",
                "different motions"},
        BadLine{"bad_mode", R"({"type": "SET_CONTROL", "clean": true, "mode": "TURBO"})",
                "\"mode\" must be"},
        BadLine{"clean_contradicts_mode",
                R"({"type": "SET_CONTROL", "clean": false, "mode": "UP"})", "contradicts"}),
    [](const auto& row) { return std::string(row.param.name); });

// Reads a field the way the controller does: find the quoted key, skip the colon and any spaces,
// tabs and quotes, and take everything up to the first comma or closing brace.
std::string controller_field(const std::string& line, const std::string& key) {
    // The quotes belong to the search, so a key cannot match inside a longer one. It takes the
    // first match anywhere in the line, even where the quoted word is a value.
    const auto at = line.find("\"" + key + "\"");
    if (at == std::string::npos) return "<missing>";
    auto pos = line.find(':', at);
    if (pos == std::string::npos) return "<no colon>";
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '"')) ++pos;
    const auto end = line.find_first_of(",}", pos);
    // With no comma or brace left, `end` is npos and the count is huge; substr then stops at the
    // end of the line. Only leading quotes are skipped, so a string value would keep its closing
    // one, which does not matter for the numbers read here.
    return line.substr(pos, end - pos);
}

TEST(OutgoingLines, ReadTheSameByTheControllersFieldSearchAndAsJson) {
    for (const Readings r : {Readings{0, 0, 0, 0}, Readings{20, 60, 61, 1},
                             Readings{127, 127, 127, 9999}, Readings{5, 43, 127, 117}}) {
        const std::string line = sensors_line(r);
        SCOPED_TRACE(line);
        EXPECT_EQ(controller_field(line, "front"), std::to_string(r.front));
        EXPECT_EQ(controller_field(line, "left"), std::to_string(r.left));
        EXPECT_EQ(controller_field(line, "right"), std::to_string(r.right));
        EXPECT_EQ(controller_field(line, "dust"), std::to_string(r.dust));
        // A line feed inside the message would make a reader that splits on line feeds see two
        // lines.
        EXPECT_EQ(line.find('\n'), std::string::npos);

        // Parsing throws on malformed text, which also fails the test.
        const auto json = nlohmann::json::parse(line);
        EXPECT_EQ(json.at("type"), "SENSORS");
        EXPECT_EQ(json.at("front"), r.front);
        EXPECT_EQ(json.at("dust"), r.dust);
    }
    // Pins the exact text, with its spaces and field order, which neither of the two readers above
    // would notice changing.
    EXPECT_EQ(sensors_line({12, 34, 127, 0}),
              R"({"type": "SENSORS", "front": 12, "left": 34, "right": 127, "dust": 0})");
}

TEST(OutgoingLines, EventsAndInterrupt) {
    EXPECT_EQ(interrupt_line(), R"({"type": "INTERRUPT"})");
    EXPECT_EQ(button_line(true), R"({"type": "EVENT", "name": "BUTTON_ON"})");
    EXPECT_EQ(button_line(false), R"({"type": "EVENT", "name": "BUTTON_OFF"})");
}

}  // namespace
}  // namespace lumo_sim
