#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "record/run_record.h"
#include "world/geometry.h"

namespace lumo_sim::report {

// How many runs ended one way for one cause, and which.
struct CauseCount {
    std::string end;    // "self_power_off" or "stuck"
    std::string cause;  // a word of kPowerOffCauses, of kStuckCauses, or kStuckCause's
    std::vector<std::string> ids;
    int runs() const { return static_cast<int>(ids.size()); }
};

// Where a run ended, for a mark on its map: where its controller switched the robot off, or where
// it stood when it ended stuck; none when its record does not say.
struct EndPlace {
    std::string id;
    std::string end;
    std::string cause;
    std::optional<Vec2> at;
};

// Why runs ended: the self power-offs grouped by what their sentences say, then the stuck runs,
// over runs that have figures.
struct EndCauses {
    int runs = 0;  // with figures
    int self_power_offs = 0;
    int stuck = 0;
    std::vector<CauseCount> causes;  // self power-offs in kPowerOffCauses' order, then stuck
                                     // runs in kStuckCauses' order
    std::vector<EndPlace> places;    // in the runs' order

    // The share of the runs that ended the cause's way (self power-offs, or stuck runs) that it
    // holds, in percent; 0 when none did.
    double share_percent(const CauseCount& cause) const;
    // Its share of all runs with figures, in percent.
    double of_runs_percent(const CauseCount& cause) const;
};

// How `run` ended, as the groups count it: its self power-off's cause, or the way it got stuck;
// none for any other ending, and for a run without figures or cut short by the sweep.
std::optional<EndPlace> end_of(const record::RunRecord& run);

EndCauses end_causes_of(const std::vector<const record::RunRecord*>& runs);

// "self power-offs by cause: 15 (94 %) a bump the front sensor did not see, 1 (6 %) the front
// blocked at its limit; stuck runs: 2 (1 turning on the spot, 1 standing still, switched on)":
// each cause's count and share of the self power-offs, then how the stuck runs ended.
std::string causes_text(const EndCauses& causes);

// {"runs", "self_power_offs", "stuck", "causes": [{"end", "cause", "text", "runs",
//  "share_percent", "of_runs_percent", "ids"}], "stuck_places": [{"id", "cause", "x_cm", "y_cm"}]}
nlohmann::ordered_json to_json(const EndCauses& causes);

}  // namespace lumo_sim::report
