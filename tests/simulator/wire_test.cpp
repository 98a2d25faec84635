/*
 * Pins down how the wire code reads simulator text, from single fields up to whole lines cut out
 * of a byte stream. Two parameterized suites feed tables of input and expected output to the field
 * lookup and the number conversion. The later tests check the message kind chosen by parse_line,
 * the fallback of command values outside their enums, and the way LineBuffer joins and splits
 * received bytes. Many expectations record lenient or surprising results on purpose, so a stricter
 * parser would fail here.
 */
#include "wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Simulator::wire {
namespace {

// An absent key and an empty value both expect "", so a case cannot tell the two apart.
struct FieldCase {
    std::string json;
    std::string key;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FieldCase; otherwise failures would show the parameter in a generic form.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.json << " [" << c.key << "]";
}

class FieldExtraction : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldExtraction, FollowsTheSimulatorContract) {
    const auto& c = GetParam();
    EXPECT_EQ(get_json_value(c.json, c.key), c.expected) << c.json << " key " << c.key;
}

// In the case that expects "9", the first "front" is the value of "a"; the next colon after it
// belongs to "b", so the text read is 9 and the real front, 5, is never reached.
INSTANTIATE_TEST_SUITE_P(
    Rules, FieldExtraction,
    testing::Values(FieldCase{R"({"type": "INTERRUPT"})", "type", "INTERRUPT"},
                    FieldCase{R"({"front": 42, "left": 7})", "left", "7"},
                    FieldCase{R"({"a": 1})", "b", ""}, FieldCase{R"({"name": ""})", "name", ""},
                    // A value ends at the first comma or brace, even inside a string.
                    FieldCase{R"({"name": "A,B"})", "name", "A"},
                    FieldCase{R"({"name": "x}y"})", "name", "x"},
                    // Space before the brace stays, and so does the closing quote before it.
                    FieldCase{R"({"type": "EVENT", "name": "BUTTON_ON" })", "name", "BUTTON_ON\" "},
                    FieldCase{R"({"front": 42 })", "front", "42 "},
                    // The first quoted occurrence wins, even when it is another field's value.
                    FieldCase{R"({"a": "front", "b": 9, "front": 5})", "front", "9"},
                    FieldCase{R"({"type": "SENSORS", "type": "INTERRUPT"})", "type", "SENSORS"},
                    // Spaces, tabs, CR, LF and quotes after the colon are skipped, however many.
                    FieldCase{"{\"type\": \t\r\n \"\"\"EVENT\"}", "type", "EVENT"},
                    // Only one trailing quote is dropped.
                    FieldCase{R"({"name": "A""})", "name", "A\""},
                    // No comma or brace after the value: empty.
                    FieldCase{R"({"front": 12, "dust": 3)", "dust", ""},
                    FieldCase{R"({"front": 12)", "front", ""},
                    // No colon after the key, or nothing after the colon.
                    FieldCase{R"("front")", "front", ""}, FieldCase{R"({"front":)", "front", ""},
                    FieldCase{R"({"front": "  )", "front", ""},
                    // The key must stand between quotes of its own.
                    FieldCase{R"({"frontier": 3})", "front", ""},
                    FieldCase{R"({"type": "INTERRUPT"})", "", ""},
                    // A nested value is cut at its first comma or brace.
                    FieldCase{R"({"front": {"x": 1}, "left": [1, 2]})", "front", "{\"x\": 1"},
                    FieldCase{R"({"front": {"x": 1}, "left": [1, 2]})", "left", "[1"}));

struct NumberCase {
    std::string text;
    // Keeps "no number" apart from a genuine 0: "abc" expects nullopt, while "0x1F" expects 0
    // because reading stops at the x.
    std::optional<std::int32_t> expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class SensorValueConversion : public testing::TestWithParam<NumberCase> {};

TEST_P(SensorValueConversion, ReadsLikeStringToInteger) {
    EXPECT_EQ(to_sensor_value(GetParam().text), GetParam().expected)
        << '"' << GetParam().text << '"';
}

// The lowest value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int, so
// negating that literal would start from a wider type.
INSTANTIATE_TEST_SUITE_P(
    Cases, SensorValueConversion,
    testing::Values(NumberCase{"42", 42}, NumberCase{"-3", -3}, NumberCase{"+7", 7},
                    NumberCase{"42 ", 42}, NumberCase{" \t\r\n\v\f12", 12}, NumberCase{"17abc", 17},
                    NumberCase{"0", 0}, NumberCase{"007", 7}, NumberCase{"2147483647", 2147483647},
                    NumberCase{"-2147483648", -2147483647 - 1},
                    NumberCase{"2147483648", std::nullopt}, NumberCase{"-2147483649", std::nullopt},
                    NumberCase{"123456789012345678901234567890", std::nullopt},
                    NumberCase{"", std::nullopt}, NumberCase{"abc", std::nullopt},
                    NumberCase{"-", std::nullopt}, NumberCase{"+-1", std::nullopt},
                    NumberCase{"- 1", std::nullopt}, NumberCase{"true", std::nullopt},
                    NumberCase{"0x1F", 0}, NumberCase{"1.9", 1}));

TEST(ParseLine, TellsTheThreeKindsApartByTypeAlone) {
    EXPECT_TRUE(std::holds_alternative<Interrupt>(parse_line(R"({"type": "INTERRUPT"})")));
    EXPECT_TRUE(std::holds_alternative<Interrupt>(parse_line("{\"type\": \"INTERRUPT\"}\r")));

    const auto event = parse_line(R"({"type": "EVENT", "name": "BUTTON_OFF", "front": 1})");
    ASSERT_TRUE(std::holds_alternative<Event>(event));
    EXPECT_EQ(std::get<Event>(event).name, "BUTTON_OFF");
    // A missing name does not change the kind: the line is still an Event, with an empty name.
    EXPECT_EQ(std::get<Event>(parse_line(R"({"type": "EVENT"})")).name, "");

    // Near misses of a known type, an unknown type and no type at all fall through to a sensor
    // report, and front is still read from them.
    for (const char* other :
         {R"({"type": "interrupt", "front": 3})", R"({"type": "INTERRUPT ", "front": 3})",
          R"({"type": "SENSORS", "front": 3})", R"({"front": 3})"}) {
        const auto report = parse_line(other);
        // Fatal on purpose: std::get on the wrong alternative would throw.
        ASSERT_TRUE(std::holds_alternative<SensorReport>(report)) << other;
        EXPECT_EQ(std::get<SensorReport>(report).front, 3) << other;
    }
}

TEST(ParseLine, SensorReportKeepsOnlyReadableFields) {
    // The line has no closing brace, which is what leaves dust without an end; the fields before
    // it are still read up to their commas.
    const auto report =
        std::get<SensorReport>(parse_line(R"({"front": 12, "left": "", "right": x, "dust": 3)"));
    EXPECT_EQ(report.front, 12);
    EXPECT_EQ(report.left, std::nullopt);   // empty
    EXPECT_EQ(report.right, std::nullopt);  // no digit
    EXPECT_EQ(report.dust, std::nullopt);   // no comma or brace after it
}

// Each result is compared with that of a valid enumerator, not with literal text, so the test
// fixes the fallback and not the wording of the commands.
TEST(CommandLines, OutOfRangeValuesFallBackAsTheRulesSay) {
    EXPECT_EQ(drive_command(static_cast<Driving>(9)), drive_command(Driving::STOP));
    EXPECT_EQ(cleaner_command(static_cast<CleanerMode>(-1)), cleaner_command(CleanerMode::UP));
}

// Each element stands for one receive. The buffer is taken by reference so that an unfinished line
// carries over to the next call, and each view is copied into a string that outlives the callback.
std::vector<std::string> feed(LineBuffer& buffer, const std::vector<std::string>& receives) {
    std::vector<std::string> lines;
    for (const auto& bytes : receives) {
        buffer.append(bytes, [&](std::string_view line) { lines.emplace_back(line); });
    }
    return lines;
}

// One buffer serves all the steps, so their order matters: "tail" leaves 4 bytes pending, which
// the lone line feed of the next call completes.
TEST(LineBuffer, CutsAtEveryLineFeedAcrossReceives) {
    LineBuffer buffer;
    using Lines = std::vector<std::string>;
    EXPECT_EQ(feed(buffer, {"a\nb\n"}), (Lines{"a", "b"}));
    EXPECT_EQ(feed(buffer, {"{\"ty", "pe\"", ": 1}\n"}), (Lines{"{\"type\": 1}"}));
    // Empty lines are never delivered.
    EXPECT_EQ(feed(buffer, {"\n\n\nc\n\n"}), (Lines{"c"}));
    EXPECT_EQ(feed(buffer, {"cr\r\n"}), (Lines{"cr\r"}));
    // The explicit lengths keep the NUL inside the string; construction from the bare literal
    // would stop at "n".
    EXPECT_EQ(feed(buffer, {std::string("n\0ul\n", 5)}), (Lines{std::string("n\0ul", 4)}));
    EXPECT_EQ(feed(buffer, {"tail"}), Lines{});
    EXPECT_EQ(buffer.pending(), 4u);
    EXPECT_EQ(feed(buffer, {"\n"}), (Lines{"tail"}));
    EXPECT_EQ(buffer.pending(), 0u);
}

TEST(LineBuffer, DropsAnOverlongLineThroughItsLineFeedAndStaysBounded) {
    LineBuffer buffer;
    std::vector<std::string> lines;
    const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    // The unfinished line starts as an interrupt and later gets its brace after nothing but
    // spaces, so it would read as a real INTERRUPT if it were not dropped for its length.
    buffer.append("keep\n{\"type\": \"INTERRUPT\"", collect);
    const std::string filler(4096, ' ');
    for (int i = 0; i < 4096; ++i) {  // 16 MiB without a line feed
        buffer.append(filler, collect);
        // Checked after every append, so pending bytes may exceed the limit by one receive at
        // most, however much has arrived.
        ASSERT_LE(buffer.pending(), kMaxLineLength + filler.size());
    }
    // The first line feed only ends the dropped line; "next" shows that normal delivery resumes
    // right after it.
    buffer.append("}\nnext\n", collect);
    EXPECT_EQ(lines, (std::vector<std::string>{"keep", "next"}));
    EXPECT_EQ(buffer.pending(), 0u);

    // A line just at the limit is kept; one byte more is dropped, however it arrives.
    lines.clear();
    // The limit excludes the line feed. The y line fills it exactly in one receive and passes it
    // by one byte in the next, so only the x line and "after" come out.
    buffer.append(std::string(kMaxLineLength, 'x') + "\n", collect);
    buffer.append(std::string(kMaxLineLength, 'y'), collect);
    buffer.append("y\nafter\n", collect);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), kMaxLineLength);
    EXPECT_EQ(lines[1], "after");
}

}  // namespace
}  // namespace Simulator::wire
