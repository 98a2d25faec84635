#pragma once

#include <string_view>

#include "replay/replay.h"
#include "web/api.h"

namespace lumo_sim::web {

// A replayed run as the page's player takes it: the rooms as the live view gets them, a frame of
// state every 100 ms of each with the floor cells it changed, every wire and console line, the
// timeline's events and the controller's self power-offs. `name` is what to call the trace.
Json replay_document(const replay::Replay& replay, std::string_view name);

}  // namespace lumo_sim::web
