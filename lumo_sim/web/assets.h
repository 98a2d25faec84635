#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "catalog/embedded_file.h"

namespace lumo_sim::web {

// A file of the page, built into the program.
struct Asset {
    std::string_view name;
    std::string_view content_type;
    std::string_view body;
};

// The page's files: index.html first, then its script and style.
std::span<const Asset> assets();

}  // namespace lumo_sim::web

namespace lumo_sim {
// lumo_sim/web/assets/*, generated at build time.
std::span<const EmbeddedFile> web_asset_files();
}  // namespace lumo_sim
