#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/map_catalog.h"
#include "live/state_board.h"
#include "server/wire_log.h"
#include "world/obstacle_interrupt.h"

namespace lumo_sim::web {

using Json = nlohmann::ordered_json;

// The robot's sensor rays read blocked at or below these distances, as the viewer colours them.
inline constexpr int kFrontBlockedCm = ObstacleInterrupt::kFrontLimitCm;
inline constexpr int kSideBlockedCm = 60;

// JSON views of the simulation for the page and for scripts.
Json state_json(const LiveState& state);
// The room's map, and its floor when `update.map` is set; otherwise only the floor changes.
Json room_json(const RoomUpdate& update);
Json floor_json(std::uint64_t epoch, std::uint64_t revision,
                const std::vector<CellChange>& changes);
Json wire_json(const WireRecord& record);
Json wire_json(const std::vector<WireRecord>& records);
Json maps_json(const MapCatalog& catalog, std::string_view current);
Json error_json(std::string_view message);

// Serialises without throwing: bytes that are not UTF-8 (a controller may send any) are replaced.
std::string to_text(const Json& json);

// The string field `key` of a JSON object body; `error` says what is wrong when there is none.
std::optional<std::string> string_field(std::string_view body, std::string_view key,
                                        std::string& error);

}  // namespace lumo_sim::web
