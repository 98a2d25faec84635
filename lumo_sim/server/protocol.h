#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "world/robot.h"
#include "world/sensors.h"

namespace lumo_sim {

// A SET_CONTROL line: drive fields ("move", "backward", "turn") set the motion, cleaner fields
// ("clean", "mode") the suction.
struct ControlCommand {
    std::optional<Motion> motion;
    std::optional<Suction> suction;
    bool operator==(const ControlCommand&) const = default;
};

struct SensorRequest {
    bool operator==(const SensorRequest&) const = default;
};

struct InvalidLine {
    std::string reason;
};

using Incoming = std::variant<ControlCommand, SensorRequest, InvalidLine>;

// Reads one line from the controller. Never throws: anything that is not a command comes back
// as InvalidLine with the reason.
Incoming parse_incoming(std::string_view line);

// Lines to the controller, without the line feed. The controller finds each field by searching
// for its quoted key and reads the value up to the next comma or closing brace, so every value is
// a plain integer or quoted word followed directly by ',' or '}'.
std::string sensors_line(const Readings& readings);
std::string interrupt_line();
std::string button_line(bool on);

}  // namespace lumo_sim
