/*
 * Pairs each embedded page file with a content type chosen by its name's suffix, and hands out the
 * list, built once on first use.
 */
#include "web/assets.h"

#include <algorithm>
#include <vector>

namespace lumo_sim::web {

namespace {

std::string_view content_type(std::string_view name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

std::vector<Asset> collect() {
    std::vector<Asset> all;
    for (const EmbeddedFile& file : web_asset_files()) {
        all.push_back({file.name, content_type(file.name), file.data});
    }
    // The stable form keeps the other files in their generated order.
    std::stable_partition(all.begin(), all.end(),
                          [](const Asset& a) { return a.name == "index.html"; });
    return all;
}

}  // namespace

std::span<const Asset> assets() {
    // Initialised once even if threads race here; the returned span stays valid afterwards.
    static const std::vector<Asset> all = collect();
    return all;
}

}  // namespace lumo_sim::web
