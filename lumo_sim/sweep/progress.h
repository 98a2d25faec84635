#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace lumo_sim::sweep {

// The sweep's progress on the terminal: one bar redrawn in place on a terminal, a plain line per
// finished run otherwise (a log, a CI job).
class Progress {
  public:
    struct Status {
        int done = 0;
        int running = 0;
        int left = 0;  // not started yet
        double elapsed_s = 0.0;
        double eta_s = -1.0;  // none yet when negative
        std::string last;     // the last finished run's result
    };

    // `columns`: the terminal's width, which the bar never runs past.
    Progress(std::ostream& out, bool terminal, int columns = 120)
        : out_(out), terminal_(terminal), columns_(columns) {}

    // The state now; `finished` when a run has just ended.
    void show(const Status& status, bool finished);
    // A line of its own, above the bar.
    void note(const std::string& line);
    // Leaves the bar as it is and moves below it.
    void close();

  private:
    std::ostream& out_;
    bool terminal_;
    int columns_;
    bool bar_drawn_ = false;
};

// What is left of a sweep, for its time to go.
struct WorkLeft {
    int not_started = 0;
    std::vector<double> running_s;  // how long each run in flight has been going
    double run_s = 0.0;             // a run's expected wall time
    int slots = 1;                  // runs at once
};

// Seconds until the last run ends, were every run to take `run_s`: each run in flight keeps its
// slot until it is due (now, for one already past it), and each run not started takes the slot
// that frees first.
double time_to_go(const WorkLeft& work);

// "1:05", "1:02:03".
std::string clock_text(double seconds);

}  // namespace lumo_sim::sweep
