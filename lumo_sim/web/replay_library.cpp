/*
 * Decides which recorded traces may be shown and maps a requested name back to its file. open()
 * fills the list once, from a single file or from a recursive search of a folder, and find() then
 * answers from that list without searching the disk again. Whether folder_ is set tells the two
 * cases apart in the later calls.
 */
#include "web/replay_library.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace lumo_sim::web {

namespace {

constexpr std::string_view kHeaderStart = R"({"lumo_trace":)";
constexpr std::string_view kReportName = "report.html";

}  // namespace

// Compares only the first 14 bytes, so a large trace costs no more than a small one. A file that
// cannot be opened or is shorter than that leaves the stream failed and gives false.
bool looks_like_trace(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<char, kHeaderStart.size()> start{};
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    return in && std::string_view(start.data(), start.size()) == kHeaderStart;
}

ReplayLibrary ReplayLibrary::open(const std::filesystem::path& path) {
    std::error_code ec;
    ReplayLibrary library;
    if (std::filesystem::is_regular_file(path, ec)) {
        library.single_ = path;
        library.names_.push_back(path.filename().string());
        return library;
    }
    if (!std::filesystem::is_directory(path, ec)) {
        throw std::runtime_error(path.string() + ": no such trace file or folder");
    }
    library.folder_ = path;
    // Symbolic links to folders are not followed: the folder's own files are what it offers.
    std::filesystem::recursive_directory_iterator it(
        path, std::filesystem::directory_options::skip_permission_denied, ec);
    // An error from is_regular_file() only skips that entry, since increment() overwrites ec.
    // After the loop ec is therefore set only when starting or advancing the walk failed.
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".jsonl") continue;
        if (!looks_like_trace(it->path())) continue;
        // Tested before adding, so exactly kMaxTraces traces are accepted and the next one throws.
        if (library.names_.size() == kMaxTraces) {
            throw std::runtime_error(path.string() + ": more than " + std::to_string(kMaxTraces) +
                                     " traces; name one sweep's folder or one trace");
        }
        library.names_.push_back(std::filesystem::relative(it->path(), path).generic_string());
    }
    if (ec) throw std::runtime_error(path.string() + ": cannot read the folder: " + ec.message());
    if (library.names_.empty()) {
        throw std::runtime_error(path.string() +
                                 ": no trace in it (lumo_sim writes them with --trace FILE)");
    }
    // find() uses a binary search, which needs this order.
    std::sort(library.names_.begin(), library.names_.end());
    return library;
}

std::optional<std::filesystem::path> ReplayLibrary::find(std::string_view name) const {
    if (!folder_) {
        if (name.empty() || name == names_.front()) return single_;
        return std::nullopt;
    }
    // The name must equal a listed one exactly; a path is built only after that match.
    if (!std::binary_search(names_.begin(), names_.end(), name)) return std::nullopt;
    return *folder_ / std::filesystem::path(std::string(name));
}

std::optional<std::filesystem::path> ReplayLibrary::report() const {
    if (!folder_) return std::nullopt;
    // Looked up on each call, so a report written after open() is found too.
    std::error_code ec;
    const std::filesystem::path report = *folder_ / kReportName;
    if (!std::filesystem::is_regular_file(report, ec)) return std::nullopt;
    return report;
}

}  // namespace lumo_sim::web
