#pragma once

namespace lumo_sim::report {

// `lumo_sim compare BASE NEW ...`, argv[0] being "compare": 0 when NEW is not worse than BASE
// beyond the limits, 1 when it is, 2 on bad input.
int compare_main(int argc, char** argv);

}  // namespace lumo_sim::report
