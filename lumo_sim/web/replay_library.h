#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo_sim::web {

// The recorded runs a replaying web view may show: one trace, or the traces in a folder (a
// sweep's, say) named by their paths within it. Requests name a trace only by one of those
// names, so that nothing but what was listed at the start can be read.
class ReplayLibrary {
  public:
    // A folder holding more traces than this is refused: it is not one sweep.
    static constexpr std::size_t kMaxTraces = 100000;

    // A trace file, or a folder searched for trace files (those whose first line is a trace
    // header). Throws std::runtime_error when `path` is neither or holds no trace.
    static ReplayLibrary open(const std::filesystem::path& path);

    bool is_folder() const { return folder_.has_value(); }
    // The traces' names: the file's name, or paths within the folder, sorted.
    const std::vector<std::string>& names() const { return names_; }
    // The file of the trace `name`; with one trace, an empty name is that one.
    std::optional<std::filesystem::path> find(std::string_view name) const;
    // The sweep report in the folder, if it has one.
    std::optional<std::filesystem::path> report() const;

  private:
    std::optional<std::filesystem::path> folder_;
    std::filesystem::path single_;
    std::vector<std::string> names_;
};

// Whether `file` starts with a trace header.
bool looks_like_trace(const std::filesystem::path& file);

}  // namespace lumo_sim::web
