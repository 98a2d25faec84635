/*
 * Prints a run's JSON summary as short labelled lines for a person, and dumps JSON in a layout
 * that keeps lists of numbers on one line. The printing reads the summary through small helpers
 * that turn an absent or mistyped figure into "-" or an empty text, so a partial summary still
 * prints. Some lines appear only when their figures are there, while others, such as coverage and
 * dust, are printed regardless. The dump is separate from this and walks the JSON recursively.
 */
#include "results/console_summary.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "results/run_ending.h"

namespace lumo_sim {

namespace {

using Json = nlohmann::ordered_json;

// `value` to `decimals` places, or "-" for a figure the summary does not hold.
std::string fixed(const Json& value, int decimals) {
    if (!value.is_number()) return "-";
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value.get<double>());
    return text;
}

// Drops the fraction of a number that is not whole, so 3.9 gives "3"; fixed() rounds instead.
std::string whole(const Json& value) {
    return value.is_number() ? std::to_string(value.get<long long>()) : "-";
}

// Answers a shared null for a missing name or a parent that is not an object, so lookups can be
// nested without checks. The reference otherwise points into `object`, which must outlive it.
const Json& field(const Json& object, std::string_view name) {
    static const Json kNone;
    if (!object.is_object()) return kNone;
    const auto at = object.find(name);
    return at == object.end() ? kNone : *at;
}

// A whole percent with its unit, or "-".
std::string percent(const Json& value) {
    return value.is_number() ? fixed(value, 0) + " %" : "-";
}

// The empty text stands for both "absent" and "not a string", and the callers test for it to leave
// a line out.
std::string text_of(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

void line(std::ostream& out, std::string_view label, const std::string& text) {
    char head[24];
    // The precision bounds the read to the label's length, as a string_view need not end in a
    // null. The label is padded to 13 places so the texts line up; `text` bypasses the buffer and
    // may be of any length.
    std::snprintf(head, sizeof head, "  %-13.*s", static_cast<int>(label.size()), label.data());
    out << head << text << '\n';
}

// Also true of an empty array, since all_of finds nothing to object to.
bool numbers_only(const Json& array) {
    return std::all_of(array.begin(), array.end(), [](const Json& v) { return v.is_number(); });
}

// The caller has already written whatever stands before the value, so the opening bracket gets no
// indent. `depth` is the level of the closing bracket, with the members two spaces further in: at
// depth 1 they are indented by 4 and the bracket by 2.
void dump_into(const Json& json, int depth, std::string& out) {
    const std::string indent(static_cast<std::size_t>(2 * (depth + 1)), ' ');
    const std::string closing(static_cast<std::size_t>(2 * depth), ' ');
    // One element that is not a number spreads the whole array over lines: [[1, 2], [3, 4]] puts
    // each pair on its own line, and each pair stays whole.
    if (json.is_array() && !json.empty() && !numbers_only(json)) {
        out += "[\n";
        for (auto it = json.begin(); it != json.end(); ++it) {
            out += indent;
            dump_into(*it, depth + 1, out);
            out += std::next(it) == json.end() ? "\n" : ",\n";
        }
        out += closing + "]";
    } else if (json.is_object() && !json.empty()) {
        out += "{\n";
        for (auto it = json.begin(); it != json.end(); ++it) {
            // The key goes through Json to get its quotes and escapes.
            out += indent + Json(it.key()).dump() + ": ";
            dump_into(it.value(), depth + 1, out);
            out += std::next(it) == json.end() ? "\n" : ",\n";
        }
        out += closing + "}";
    } else if (json.is_array()) {  // of numbers, or empty
        out += "[";
        for (auto it = json.begin(); it != json.end(); ++it) {
            out += (it == json.begin() ? "" : ", ") + it->dump();
        }
        out += "]";
    } else {
        // Single values and the empty object end up here. Bytes in a string that are not valid
        // UTF-8 are replaced, where the default handling would throw.
        out += json.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

void print_console_summary(const Json& s, const std::string& json_file, std::ostream& out) {
    out << "lumo_sim: the run in short\n";
    std::string map = text_of(field(s, "map")) + ", " + fixed(field(s, "seconds"), 1) + " s";
    // A speed of 1, or one not stored as an integer, adds nothing to the line.
    if (const Json& speed = field(s, "speed"); speed.is_number_integer() && speed > 1) {
        map += " on a clock " + whole(speed) + " times real time";
    }
    if (field(s, "clock") == "virtual") {
        map += " on the virtual clock";
    }
    if (const Json& earlier = field(s, "earlier_rooms"); earlier.is_array() && !earlier.empty()) {
        map += " (its last room; " + std::to_string(earlier.size()) + " before it)";
    }
    line(out, "map, time", map);
    line(out, "coverage",
         fixed(field(s, "reachable_coverage_percent"), 1) + " % of the reachable floor (" +
             fixed(field(s, "coverage_percent"), 1) + " % of all the floor)");
    std::string dust = fixed(field(s, "dust_collected"), 1) + " of " +
                       fixed(field(s, "dust_initial"), 1) + " collected";
    if (const Json& dusty = field(s, "dusty_floor_percent"); dusty.is_number()) {
        dust += " (dust on " + fixed(dusty, 1) + " % of the floor)";
    }
    line(out, "dust", dust);
    line(out, "driving",
         fixed(field(s, "distance_m"), 1) + " m, " + whole(field(s, "bumps")) + " bumps, " +
             whole(field(s, "interrupts")) + " interrupts");
    // Tests for the key rather than its value: a "rooms" that is null still prints the line,
    // beginning with "rooms -".
    if (s.is_object() && s.contains("rooms")) {
        const Json& rooms = field(s, "rooms");
        line(out, "home",
             (rooms.is_number()
                  ? "rooms " + whole(field(s, "rooms_entered")) + " of " + whole(rooms) + " entered"
                  : std::string("rooms -")) +
                 ", walls " + percent(field(s, "wall_coverage_percent")) + ", corners " +
                 percent(field(s, "corner_coverage_percent")) + ", repeat " +
                 percent(field(s, "repeat_coverage_percent")));
    }
    const Json& reactions = field(s, "reaction_ms");
    // Has to come before the next branch, which a positive count of answers would also satisfy,
    // printing "p50 - ms". An absent p50 counts as null here.
    if (field(reactions, "p50").is_null() && field(reactions, "answered").is_number()) {
        line(out, "reactions",
             "not measured on the virtual clock (" + whole(field(reactions, "answered")) +
                 " answered, " + whole(field(reactions, "unanswered")) + " unanswered)");
    } else if (field(reactions, "answered").is_number() && field(reactions, "answered") > 0) {
        line(out, "reactions",
             "p50 " + fixed(field(reactions, "p50"), 1) + " ms, p99 " +
                 fixed(field(reactions, "p99"), 1) + " ms (" + whole(field(reactions, "answered")) +
                 " answered, " + whole(field(reactions, "unanswered")) + " unanswered)");
    } else {
        line(out, "reactions",
             "none answered (" + whole(field(reactions, "unanswered")) + " unanswered)");
    }
    if (const Json& off = field(s, "self_power_off_s"); off.is_number()) {
        const std::string why = text_of(field(s, "self_power_off_why"));
        line(
            out, "power-off",
            why.empty() ? "the controller switched the robot off at " + fixed(off, 1) + " s" : why);
    }
    const Json& controller = field(s, "controller");
    // A controller with an exit text is reported by it, with the time if there is one; failing
    // that, a named app is reported as still running, and with neither the line is left out.
    if (const std::string exit = text_of(field(controller, "exit")); !exit.empty()) {
        const Json& at = field(controller, "ended_s");
        line(out, "controller",
             exit + (at.is_number() ? " at " + fixed(at, 1) + " s" : " when lumo_sim ended it"));
    } else if (const std::string app = text_of(field(s, "app")); !app.empty()) {
        line(out, "controller", app + " was still running");
    }
    if (const std::string end = text_of(field(s, "end")); !end.empty()) {
        line(out, "ended", std::string(end_text(end)));
    }
    if (!json_file.empty()) line(out, "full summary", json_file + " (JSON)");
}

std::string dump_for_terminal(const Json& json) {
    std::string out;
    dump_into(json, 0, out);
    return out;
}

}  // namespace lumo_sim
