// lumo_sim_fidelity [--json] TRACE...: how faithfully runs kept the controller's timing.
#include <iostream>
#include <string>
#include <vector>

#include "fidelity/fidelity.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return lumo_sim::fidelity::fidelity_main(args, std::cout, std::cerr);
}
