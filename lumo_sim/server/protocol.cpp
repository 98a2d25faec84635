/*
 * Turns one line from the controller into a command, a sensor request or a refusal with its
 * reason, and builds the lines that go back. An incoming line passes a nesting check on the raw
 * text, then the JSON parser, then a FieldReader that parse_object hands to the drive and cleaner
 * helpers. The helpers report faults by storing a refusal in that shared reader and returning
 * nothing, so an empty result means either "not asked for" or "refused" until refusal() is
 * checked.
 */
#include "server/protocol.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace lumo_sim {

namespace {

using nlohmann::json;

// Commands are flat objects; deeper nesting is refused before the parser sees it.
constexpr int kMaxDepth = 8;

// Counts open brackets in the raw text without validating it. Eight levels pass and the ninth is
// refused. Brackets inside strings don't count, so {"type": "[[[[[[[[["} has depth 1.
bool nested_too_deep(std::string_view line) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : line) {
        if (in_string) {
            // The character after a backslash is skipped, whatever it is: in "a\"[" the escaped
            // quote does not end the string, so the bracket stays text.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxDepth) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

// Reads the fields of one command. A field that is there but of the wrong kind refuses the
// line; the first refusal is kept as a value, so that a flood of bad lines costs no exceptions.
class FieldReader {
  public:
    // Keeps a reference, not a copy: the JSON object must outlive the reader.
    explicit FieldReader(const json& object) : object_(object) {}

    std::optional<bool> boolean(const char* key) {
        const json* value = find(key);
        if (!value) return std::nullopt;
        // A JSON null is a field that is there but of the wrong kind, so it is refused and not
        // taken as absent.
        if (!value->is_boolean()) return refuse(key, "true or false");
        return value->get<bool>();
    }

    std::optional<std::string> text(const char* key) {
        const json* value = find(key);
        if (!value) return std::nullopt;
        if (!value->is_string()) return refuse(key, "a string");
        return value->get<std::string>();
    }

    // An integer from -1 to 1; a larger one, signed or not, is refused rather than cut.
    std::optional<int> unit_step(const char* key) {
        const json* value = find(key);
        if (!value) return std::nullopt;
        if (!value->is_number_integer()) return refuse(key, "an integer");
        // The parser stores non-negative integers as unsigned and negative ones as signed, so each
        // is compared in its own type. Read as signed, 18446744073709551615 would become -1 and
        // pass.
        const bool in_range = value->is_number_unsigned() ? value->get<std::uint64_t>() <= 1
                                                          : value->get<std::int64_t>() >= -1 &&
                                                                value->get<std::int64_t>() <= 1;
        if (!in_range) return refuse(key, "-1, 0 or 1");
        return value->get<int>();
    }

    void refuse(std::string reason) {
        if (!refusal_) refusal_ = std::move(reason);
    }
    const std::optional<std::string>& refusal() const { return refusal_; }

  private:
    const json* find(const char* key) const {
        const auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }
    std::nullopt_t refuse(const char* key, const char* what) {
        refuse(std::string("\"") + key + "\" must be " + what);
        return std::nullopt;
    }

    const json& object_;
    std::optional<std::string> refusal_;
};

// Returns nothing when no drive field is present, which differs from Stop: {"move": false} or
// {"turn": 0} alone asks for Stop.
std::optional<Motion> drive_fields(FieldReader& fields) {
    const auto move = fields.boolean("move");
    const auto backward = fields.boolean("backward");
    const auto turn = fields.unit_step("turn");
    if (!move && !backward && !turn) return std::nullopt;

    const bool forward = move.value_or(false);
    const bool back = backward.value_or(false);
    const int t = turn.value_or(0);
    // Counts the motions asked for, not the fields present. "move": true with "turn": 0 gives 1
    // and means Forward; with "turn": -1 it gives 2 and is refused.
    if (int{forward} + int{back} + int{t != 0} > 1) {
        fields.refuse("\"move\", \"backward\" and \"turn\" ask for different motions");
        return std::nullopt;
    }
    if (forward) return Motion::Forward;
    if (back) return Motion::Backward;
    if (t < 0) return Motion::TurnLeft;
    if (t > 0) return Motion::TurnRight;
    return Motion::Stop;
}

std::optional<Suction> cleaner_fields(FieldReader& fields) {
    const auto clean = fields.boolean("clean");
    const auto mode = fields.text("mode");
    // Without "mode", "clean" alone chooses between On and Off. A "mode" of the wrong kind also
    // lands here, but its refusal is already stored and parse_object drops the result.
    if (!mode) return clean ? std::optional(*clean ? Suction::On : Suction::Off) : std::nullopt;

    Suction suction;
    if (*mode == "OFF") {
        suction = Suction::Off;
    } else if (*mode == "ON") {
        suction = Suction::On;
    } else if (*mode == "UP") {
        suction = Suction::Up;
    } else {
        fields.refuse("\"mode\" must be \"OFF\", \"ON\" or \"UP\"");
        return std::nullopt;
    }
    // The two fields may repeat each other: "clean": true goes with "ON" or "UP" and the mode
    // decides which. "clean": true with "OFF", or false with "ON", is refused.
    if (clean && *clean != (suction != Suction::Off)) {
        fields.refuse("\"clean\" contradicts \"mode\"");
        return std::nullopt;
    }
    return suction;
}

Incoming parse_object(const json& object) {
    FieldReader fields(object);
    const auto type = fields.text("type");
    // Checked before the missing-field test, since a "type" that is not a string also comes back
    // empty and would be reported as absent.
    if (fields.refusal()) return InvalidLine{*fields.refusal()};
    if (!type) return InvalidLine{"no \"type\" field"};
    if (*type == "GET_SENSORS") return SensorRequest{};
    if (*type != "SET_CONTROL") return InvalidLine{"unknown type \"" + *type + "\""};

    // Braces evaluate left to right, so when both groups are faulty the drive field's refusal is
    // the one reported.
    ControlCommand command{drive_fields(fields), cleaner_fields(fields)};
    // Must precede the emptiness test: {"type": "SET_CONTROL", "turn": 5} leaves both parts empty,
    // yet the reason to give is the bad "turn".
    if (fields.refusal()) return InvalidLine{*fields.refusal()};
    if (!command.motion && !command.suction) {
        return InvalidLine{"SET_CONTROL without drive or cleaner fields"};
    }
    return command;
}

}  // namespace

Incoming parse_incoming(std::string_view line) {
    if (line.empty()) return InvalidLine{"empty line"};
    if (nested_too_deep(line)) return InvalidLine{"nested too deep"};
    // The last argument turns parser exceptions off; a syntax error yields a discarded value,
    // tested next.
    const json parsed = json::parse(line.begin(), line.end(), nullptr, false);
    if (parsed.is_discarded()) return InvalidLine{"not JSON"};
    if (!parsed.is_object()) return InvalidLine{"not a JSON object"};
    return parse_object(parsed);
}

std::string sensors_line(const Readings& r) {
    return "{\"type\": \"SENSORS\", \"front\": " + std::to_string(r.front) +
           ", \"left\": " + std::to_string(r.left) + ", \"right\": " + std::to_string(r.right) +
           ", \"dust\": " + std::to_string(r.dust) + "}";
}

std::string interrupt_line() {
    return R"({"type": "INTERRUPT"})";
}

std::string button_line(bool on) {
    return on ? R"({"type": "EVENT", "name": "BUTTON_ON"})"
              : R"({"type": "EVENT", "name": "BUTTON_OFF"})";
}

}  // namespace lumo_sim
