#include "sweep/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace lumo_sim::sweep {

std::string clock_text(double seconds) {
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

double time_to_go(const WorkLeft& work) {
    const double run_s = std::max(0.0, work.run_s);
    // When each slot frees: those of the runs in flight, which are due within a run's time, and
    // the idle ones now.
    std::vector<double> free_at;
    for (const double age : work.running_s) free_at.push_back(std::clamp(run_s - age, 0.0, run_s));
    free_at.resize(std::max(free_at.size(), static_cast<std::size_t>(std::max(1, work.slots))),
                   0.0);
    std::sort(free_at.begin(), free_at.end());
    // No slot frees more than a run's time after another, so the runs not started go round the
    // slots in turns, one each, the earliest first.
    const std::size_t left = static_cast<std::size_t>(std::max(0, work.not_started));
    const double turns = static_cast<double>(left / free_at.size());
    for (std::size_t i = 0; i < left % free_at.size(); ++i) free_at[i] += run_s;
    return *std::max_element(free_at.begin(), free_at.end()) + turns * run_s;
}

namespace {

// Columns `text` takes on a terminal: one per character of its UTF-8.
std::size_t columns_of(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// `text` in at most `columns` columns: whole when it fits, else cut after the last word that fits,
// with "…" for the rest.
std::string fit(const std::string& text, std::size_t columns) {
    if (columns_of(text) <= columns) return text;
    if (columns == 0) return "";
    // The bytes of the first columns - 1 characters, leaving one for "…".
    std::size_t end = 0;
    for (std::size_t shown = 0; end < text.size(); ++end) {
        if ((text[end] & 0xC0) != 0x80 && shown++ == columns - 1) break;
    }
    // Ends between words already: before a space, or before a mark that ends a word ("floor,").
    const bool between_words =
        text[end] == ' ' || (std::string_view(",;:").find(text[end]) != std::string_view::npos &&
                             (end + 1 == text.size() || text[end + 1] == ' '));
    std::size_t cut = end;
    if (!between_words) {
        const std::size_t space = text.rfind(' ', end);
        if (space != std::string::npos && space > 0) cut = space;  // else one long word: cut it
    }
    while (cut > 0 && std::string_view(" ,;:|").find(text[cut - 1]) != std::string_view::npos) {
        --cut;
    }
    return text.substr(0, cut) + "…";
}

}  // namespace

void Progress::show(const Status& s, bool finished) {
    const int total = s.done + s.running + s.left;
    const std::string counts = std::to_string(s.done) + "/" + std::to_string(total) + " done, " +
                               std::to_string(s.running) + " running, " + std::to_string(s.left) +
                               " left, " + clock_text(s.elapsed_s) + " elapsed" +
                               (s.eta_s >= 0 ? ", ~" + clock_text(s.eta_s) + " to go" : "");
    if (!terminal_) {
        if (finished) out_ << "[" << counts << "] " << s.last << std::endl;
        return;
    }
    constexpr int kWidth = 24;
    const int filled = total > 0 ? kWidth * s.done / total : 0;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " + counts;
    // One column short of the width: a line that fills it makes some terminals wrap.
    const auto most = static_cast<std::size_t>(std::max(20, columns_ - 1));
    if (!s.last.empty()) {
        const std::string label = " | last: ";
        const std::size_t used = columns_of(line) + label.size();
        // A result shorter than this says too little to be worth its place.
        constexpr std::size_t kShortestLast = 16;
        if (used + kShortestLast <= most) line += label + fit(s.last, most - used);
    }
    out_ << "\r\033[2K" << fit(line, most) << std::flush;
    bar_drawn_ = true;
}

void Progress::note(const std::string& line) {
    if (terminal_ && bar_drawn_) out_ << "\r\033[2K";
    out_ << line << std::endl;
    bar_drawn_ = false;
}

void Progress::close() {
    if (terminal_ && bar_drawn_) out_ << std::endl;
    bar_drawn_ = false;
}

}  // namespace lumo_sim::sweep
