#pragma once

namespace lumo_sim::report {

// `lumo_sim report DIR... [--out DIR]`, argv[0] being "report"; returns the exit status: 0, 2 on
// bad input (folders that are not one sweep), 1 when the report cannot be written.
int report_main(int argc, char** argv);

}  // namespace lumo_sim::report
