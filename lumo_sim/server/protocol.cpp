#include "server/protocol.h"

#include <nlohmann/json.hpp>

namespace lumo_sim {

namespace {

using nlohmann::json;

// Commands are flat objects; deeper nesting is refused before the parser sees it.
constexpr int kMaxDepth = 8;

bool nested_too_deep(std::string_view line) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : line) {
        if (in_string) {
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

struct Refusal {
    std::string reason;
};

template <typename T>
std::optional<T> field(const json& object, const char* key);

template <>
std::optional<bool> field<bool>(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (!it->is_boolean()) throw Refusal{std::string("\"") + key + "\" must be true or false"};
    return it->get<bool>();
}

template <>
std::optional<long long> field<long long>(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (!it->is_number_integer()) throw Refusal{std::string("\"") + key + "\" must be an integer"};
    return it->get<long long>();
}

template <>
std::optional<std::string> field<std::string>(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (!it->is_string()) throw Refusal{std::string("\"") + key + "\" must be a string"};
    return it->get<std::string>();
}

std::optional<Motion> drive_fields(const json& object) {
    const auto move = field<bool>(object, "move");
    const auto backward = field<bool>(object, "backward");
    const auto turn = field<long long>(object, "turn");
    if (!move && !backward && !turn) return std::nullopt;

    const long long t = turn.value_or(0);
    if (t < -1 || t > 1) throw Refusal{"\"turn\" must be -1, 0 or 1"};
    const bool forward = move.value_or(false);
    const bool back = backward.value_or(false);
    if (int{forward} + int{back} + int{t != 0} > 1) {
        throw Refusal{"\"move\", \"backward\" and \"turn\" ask for different motions"};
    }
    if (forward) return Motion::Forward;
    if (back) return Motion::Backward;
    if (t < 0) return Motion::TurnLeft;
    if (t > 0) return Motion::TurnRight;
    return Motion::Stop;
}

std::optional<Suction> cleaner_fields(const json& object) {
    const auto clean = field<bool>(object, "clean");
    const auto mode = field<std::string>(object, "mode");
    if (!clean && !mode) return std::nullopt;
    if (!mode) return *clean ? Suction::On : Suction::Off;

    Suction suction;
    if (*mode == "OFF") {
        suction = Suction::Off;
    } else if (*mode == "ON") {
        suction = Suction::On;
    } else if (*mode == "UP") {
        suction = Suction::Up;
    } else {
        throw Refusal{"\"mode\" must be \"OFF\", \"ON\" or \"UP\""};
    }
    if (clean && *clean != (suction != Suction::Off)) {
        throw Refusal{"\"clean\" contradicts \"mode\""};
    }
    return suction;
}

Incoming parse_object(const json& object) {
    const auto type = field<std::string>(object, "type");
    if (!type) return InvalidLine{"no \"type\" field"};
    if (*type == "GET_SENSORS") return SensorRequest{};
    if (*type != "SET_CONTROL") return InvalidLine{"unknown type \"" + *type + "\""};

    ControlCommand command{drive_fields(object), cleaner_fields(object)};
    if (!command.motion && !command.suction) {
        return InvalidLine{"SET_CONTROL without drive or cleaner fields"};
    }
    return command;
}

}  // namespace

Incoming parse_incoming(std::string_view line) {
    if (line.empty()) return InvalidLine{"empty line"};
    if (nested_too_deep(line)) return InvalidLine{"nested too deep"};
    const json parsed = json::parse(line.begin(), line.end(), nullptr, false);
    if (parsed.is_discarded()) return InvalidLine{"not JSON"};
    if (!parsed.is_object()) return InvalidLine{"not a JSON object"};
    try {
        return parse_object(parsed);
    } catch (const Refusal& refusal) {
        return InvalidLine{refusal.reason};
    }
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
