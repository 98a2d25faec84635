#pragma once

#include <string>
#include <vector>

namespace lumo::bench {

/// One row of the printed table.
struct Row {
    std::string section;
    std::string measure;
    std::string lumo;       // what our program does
    std::string reference;  // the baseline or nominal value beside it
    std::string limit;      // the physical or memory-scan limit, where there is one
    std::string ratio;
};

using Table = std::vector<Row>;

/// Link input throughput: LUMO's line handling, a per-line nlohmann::json parse, and memchr.
void measureLinkThroughput(Table& table, bool quick);

/// Reaction time, timing accuracy and cost of the real lumo_app (and lumo_sim).
void measureSystem(Table& table, bool quick);

}  // namespace lumo::bench
