#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/embedded_file.h"

namespace lumo_sim {

// lumo_sim/maps/*.txt, generated at build time.
std::span<const EmbeddedFile> shipped_map_files();

// The room lumo_sim opens when no map is given.
inline constexpr std::string_view kDefaultMapName = "living_room";

// The text of the shipped map `name` (its file name without ".txt"); empty when there is none.
std::string_view shipped_map_text(std::string_view name);

// The shipped maps' names, and the same as one "a, b, c" for messages.
std::vector<std::string> shipped_map_names();
std::string shipped_map_names_text();

// The text of the default room.
std::string_view default_map_text();

}  // namespace lumo_sim
