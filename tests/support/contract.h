/*
 * Gives the tests one set of exact texts to compare with, and checks that tell a permitted line
 * from any other. Lines are matched whole and letter for letter, except that an event echo needs
 * only its prefix and a torn wire line may be any non-empty beginning. The constants are inline,
 * so all source files share the same objects and the table of wire lines can point to them.
 */
#pragma once

// The lines lumo_app may write, on the wire and on its console.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace lumo::test {

inline const std::string SENSORS = R"({"type": "GET_SENSORS"})";
inline const std::string STOP =
    R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": 0})";
inline const std::string FORWARD =
    R"({"type": "SET_CONTROL", "move": true, "backward": false, "turn": 0})";
inline const std::string BACKWARD =
    R"({"type": "SET_CONTROL", "move": false, "backward": true, "turn": 0})";
// A turn has both motion flags false and differs from STOP only in the sign of `turn`: -1 is left,
// 1 is right.
inline const std::string LEFT =
    R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": -1})";
inline const std::string RIGHT =
    R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": 1})";
inline const std::string OFF = R"({"type": "SET_CONTROL", "clean": false, "mode": "OFF"})";
inline const std::string ON = R"({"type": "SET_CONTROL", "clean": true, "mode": "ON"})";
inline const std::string UP = R"({"type": "SET_CONTROL", "clean": true, "mode": "UP"})";
inline const std::string INTERRUPT = R"({"type": "INTERRUPT"})";

inline const std::string kReady = "System Ready. Please press POWER ON in the Simulator UI.";
inline const std::string kEventEcho = "[Simulator] Received Event: ";

// The name is inserted as it stands, so it must not need JSON escaping.
inline std::string event(const std::string& name) {
    return R"({"type": "EVENT", "name": ")" + name + R"("})";
}

// INTERRUPT and event lines are not in this table, so isWireLine() rejects them.
inline const std::array<const std::string*, 9>& wireLines() {
    static const std::array<const std::string*, 9> lines = {
        &SENSORS, &STOP, &FORWARD, &BACKWARD, &LEFT, &RIGHT, &OFF, &ON, &UP};
    return lines;
}

inline bool isWireLine(std::string_view line) {
    return std::any_of(wireLines().begin(), wireLines().end(),
                       [&](const auto* l) { return *l == line; });
}

/// True for what may arrive of a wire line whose connection ended before its line feed.
inline bool isWireLinePrefix(std::string_view torn) {
    // An empty text would match every line and is ruled out first. A complete line passes as its
    // own prefix, while a longer text fails because the cut line stays shorter.
    return !torn.empty() && std::any_of(wireLines().begin(), wireLines().end(), [&](const auto* l) {
        return std::string_view(*l).substr(0, torn.size()) == torn;
    });
}

inline bool isConsoleLine(std::string_view line) {
    static const std::array<std::string_view, 17> lines = {
        "LUMO Software System Starting...",
        "Connecting to Simulator on 127.0.0.1:12345...",
        kReady,
        "[Simulator] Listening for Hardware Interrupts...",
        "[System] POWER ON",
        "[System] POWER OFF",
        "start moveforward",
        "front sensor interrupt",
        "[System] Obstacle Detected! Starting Avoidance...",
        "[System] Still Blocked! Maintaining Flag...",
        "[System] Rear blocked path - Searching for exit...",
        "[System] Left side cleared! Escaping to Left.",
        "[System] Right side cleared! Escaping to Right.",
        "trun backward start",
        "Waiting for SIGALRM",
        "[Wait-Thread] SIGALRM Caught! Routing to Controller...",
        "[System] Starting 1000ms timer",
    };
    // Searching backwards from position 0 can match only at the start, so any event name may
    // follow the echo's prefix.
    return line.rfind(kEventEcho, 0) == 0 ||
           std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace lumo::test
