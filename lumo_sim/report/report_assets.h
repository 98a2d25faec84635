#pragma once

#include <span>

#include "catalog/embedded_file.h"

namespace lumo_sim {

// lumo_sim/report/assets/* and Chart.js, generated at build time.
std::span<const EmbeddedFile> report_asset_files();

}  // namespace lumo_sim
