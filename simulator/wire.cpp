/*
 * Builds the outgoing JSON command lines and reads fields from received ones by plain text search,
 * without a full JSON parser. On the receiving side parse_line looks up fields through
 * find_json_value, which finds the quoted key and cuts out the raw value text, and to_sensor_value
 * converts the numbers. No state is kept between calls. Looked-up text is a view into the caller's
 * line, so that line must outlive it.
 */
#include "wire.h"

#include <limits>

namespace Simulator::wire {

std::string drive_command(Driving state) {
    const char* move = state == Driving::MOVEFORWARD ? "true" : "false";
    const char* backward = state == Driving::MOVEBACKWARD ? "true" : "false";
    // The three fields are independent tests of one state, so TURNLEFT gives move false, backward
    // false, turn -1.
    const char* turn = state == Driving::TURNLEFT ? "-1" : state == Driving::TURNRIGHT ? "1" : "0";
    std::string line = R"({"type": "SET_CONTROL", "move": )";
    line += move;
    line += R"(, "backward": )";
    line += backward;
    line += R"(, "turn": )";
    line += turn;
    line += '}';
    return line;
}

std::string cleaner_command(CleanerMode mode) {
    const char* clean = mode == CleanerMode::OFF ? "false" : "true";
    const char* word = mode == CleanerMode::OFF ? "OFF" : mode == CleanerMode::ON ? "ON" : "UP";
    std::string line = R"({"type": "SET_CONTROL", "clean": )";
    line += clean;
    line += R"(, "mode": ")";
    line += word;
    line += R"("})";
    return line;
}

namespace {

std::size_t find_quoted_key(std::string_view json, std::string_view key) {
    for (auto quote = json.find('"'); quote != std::string_view::npos;
         quote = json.find('"', quote + 1)) {
        // Index where the closing quote must stand: for "type" opening at 1, that is 6. The bounds
        // check below must come before the read.
        const auto after = quote + 1 + key.size();
        if (after < json.size() && json[after] == '"' &&
            json.substr(quote + 1, key.size()) == key) {
            return quote;
        }
    }
    return std::string_view::npos;
}

bool is_space(char c) {
    // Unlike std::isspace, this ignores the locale and accepts negative char values.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string_view find_json_value(std::string_view json, std::string_view key) {
    constexpr auto npos = std::string_view::npos;
    const auto key_pos = find_quoted_key(json, key);
    if (key_pos == npos) return {};
    const auto colon_pos = json.find(':', key_pos);
    if (colon_pos == npos) return {};
    const auto start = json.find_first_not_of(" \t\n\r\"", colon_pos + 1);
    if (start == npos) return {};
    const auto end = json.find_first_of(",}", start);
    if (end == npos) return {};
    auto value = json.substr(start, end - start);
    // The opening quote was skipped above, but the closing one is still attached: "name": "go"}
    // yields go" here and then go.
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return value;
}

std::string get_json_value(std::string_view json, std::string_view key) {
    return std::string(find_json_value(json, key));
}

std::optional<std::int32_t> to_sensor_value(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size() || !is_digit(text[i])) return std::nullopt;

    // One past the largest magnitude (that of INT32_MIN) is enough to know the number is out of
    // range, so the accumulator never overflows however many digits follow.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // The loop lets 2147483648 through for the sake of INT32_MIN, so the same magnitude without a
    // minus sign is rejected here. Negative values need no check.
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

Message parse_line(std::string_view line) {
    const auto type = find_json_value(line, "type");
    if (type == "INTERRUPT") return Interrupt{};
    if (type == "EVENT") return Event{find_json_value(line, "name")};

    const auto read = [line](std::string_view key) -> std::optional<std::int32_t> {
        const auto text = find_json_value(line, key);
        if (text.empty()) return std::nullopt;
        return to_sensor_value(text);
    };
    // Any other type, or none, ends up here; a line with no readable fields gives four empty
    // optionals.
    return SensorReport{read("front"), read("left"), read("right"), read("dust")};
}

}  // namespace Simulator::wire
