#pragma once

namespace lumo_sim::web {

// `lumo_sim replay PATH [--port P] [--summary FILE]`, argv[0] being "replay": serves the web
// view in replay mode until Ctrl-C, or with --summary writes the replayed run's summary and
// ends. Returns the exit status: 0, 2 on bad input (not a trace, a newer format), 1 when the
// port cannot be had or the summary cannot be written.
int replay_main(int argc, char** argv);

}  // namespace lumo_sim::web
