#pragma once

namespace lumo_sim {

// `lumo_sim map SUBCOMMAND ...` (argv[0] is "map"): `generate --seed N [--rooms K] [--area M2]
// --out FILE` writes a generated home as a LUMO map file; `export MAP --out DIR` writes a map as
// a map_server occupancy map. Answers the exit status: 2 for a bad command line or map, 1 when the
// files cannot be written.
int map_main(int argc, char** argv);

}  // namespace lumo_sim
