#pragma once

#include <string>

namespace lumo_sim::sweep {

// `lumo_sim sweep ...`, argv[0] being "sweep"; returns the exit status.
int sweep_main(int argc, char** argv, const std::string& version);

}  // namespace lumo_sim::sweep
