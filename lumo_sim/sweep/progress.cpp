#include "sweep/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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
    std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] ";
    std::string line = bar + counts + (s.last.empty() ? "" : " | last: " + s.last);
    // One column short of the width: a line that fills it makes some terminals wrap.
    const auto most = static_cast<std::size_t>(std::max(20, columns_ - 1));
    if (line.size() > most) line.resize(most);
    out_ << "\r\033[2K" << line << std::flush;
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
