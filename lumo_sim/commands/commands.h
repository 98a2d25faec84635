#pragma once

// lumo_sim's commands, one entry function each: given the arguments from the command's own name
// on (argv[0] is "sweep", "report", …; the program's name for a run), each answers the exit
// status. Every refused command line is one line on standard error and status 2 (kBadUsage).
namespace lumo_sim::commands {

// `lumo_sim [OPTIONS]`: one run, with its web view unless headless, and its summary.
int run_main(int argc, char** argv);

// `lumo_sim sweep ...`: many headless runs side by side, and their records.
int sweep_main(int argc, char** argv);

// `lumo_sim report DIR... [--out DIR]`: 0, 2 on bad input (folders that are not one sweep), 1 when
// the report cannot be written.
int report_main(int argc, char** argv);

// `lumo_sim compare BASE NEW ...`: 0 when NEW is not worse than BASE beyond the limits, 1 when it
// is, 2 on bad input, 3 when it cannot decide.
int compare_main(int argc, char** argv);

// `lumo_sim rerun SWEEP_DIR RUN_ID [--live]`: runs one run of a sweep again from its records and
// compares its trace with the one recorded: 0 the same, 1 not (or the run failed), 2 bad input.
int rerun_main(int argc, char** argv);

// `lumo_sim replay PATH [--http-port P] [--summary FILE]`: serves the web view in replay mode
// until Ctrl-C, or with --summary writes the replayed run's summary and ends. 0, 2 on bad input
// (not a trace, a newer format), 1 when the port cannot be had or the summary cannot be written.
int replay_main(int argc, char** argv);

// `lumo_sim export --mcap TRACE --out RUN.mcap`: the run a trace holds as an MCAP file. 0, 2 on
// bad input (not a trace, a newer format), 1 when the file cannot be written.
int export_main(int argc, char** argv);

// `lumo_sim map generate --seed N [--rooms K] [--area M2] --out FILE` writes a generated home as a
// LUMO map file; `lumo_sim map export MAP --out DIR` writes a map as a map_server occupancy map.
// 2 for a bad command line or map, 1 when the files cannot be written.
int map_main(int argc, char** argv);

}  // namespace lumo_sim::commands
