// lumo_sim_make_trace FILE MINUTES: a synthetic trace of a long run, for measuring replays.
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/synthetic_trace.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: lumo_sim_make_trace FILE MINUTES\n";
        return 2;
    }
    const double minutes = std::strtod(argv[2], nullptr);
    if (!(minutes > 0.0 && minutes <= 240.0)) {
        std::cerr << "lumo_sim_make_trace: MINUTES must be above 0 and at most 240\n";
        return 2;
    }
    lumo_sim::bench::write_synthetic_trace(argv[1], minutes);
    return 0;
}
