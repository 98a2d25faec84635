/*
 * Cuts a byte stream into lines at each LF, carrying an unfinished line over between calls and
 * dropping overlong ones.
 */
#include "server/line_splitter.h"

namespace lumo_sim {

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& lines) {
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lf);
        bytes = lf == std::string_view::npos ? std::string_view{} : bytes.substr(lf + 1);

        if (!discarding_) {
            // With max_ at 10, ten characters and a CR fit; eleven without a CR are caught once
            // the LF arrives.
            if (partial_.size() + piece.size() > max_ + 1) {  // +1: a CR may still be dropped
                partial_.clear();
                discarding_ = true;
                ++discarded_;
            } else {
                partial_.append(piece);
            }
        }
        if (lf == std::string_view::npos) return;

        if (!discarding_) {
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            if (partial_.size() <= max_) {
                lines.push_back(std::move(partial_));
            } else {
                ++discarded_;
            }
        }
        // The string may have been moved from, so clear() gives it a known state.
        partial_.clear();
        discarding_ = false;
    }
}

void LineSplitter::reset() {
    partial_.clear();
    discarding_ = false;
}

}  // namespace lumo_sim
